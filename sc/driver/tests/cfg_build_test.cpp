// Building the CFG from IL: default outputs, export splitting, definitions
// and the input layout, looked at through the driver's observer.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sc/core/compiler.h"
#include "sc/core/arena_bits.h"
#include "sc/core/cfg/cfg_bind.h"
#include "sc/core/cfg/scratch_buffers.h"
#include "sc/core/ir_queries.h"
#include "sc/core/cfg/tests/cfg_fixture.h"
#include "sc/core/regs/register_kinds.h"
#include "sc/core/regs/vreg.h"
#include "sc/core/simplify/rule_support.h"
#include "sc/driver/cfg_build.h"
#include "sc/driver/tests/driver_fixture.h"
#include "sc/opt/flatten_loop_exits.h"

namespace orv::sc::testing {
namespace {

constexpr uint32_t kKindDepth = 8;         // EZ
constexpr uint32_t kKindIndexedOutput = 47;  // OLI

// Skips instructions without the in-block flag, so the sizes and indexes that the tests check
// count just the live ones.
std::vector<IRInst*> Insts(Block* b) {
  std::vector<IRInst*> out;
  for (IRInst* inst = b->FirstInst(); inst; inst = b->NextInst(inst))
    if (inst->flags[0] & kInstInBlock) out.push_back(inst);
  return out;
}

// The step's CFG seen through a probe, and the compile's status.
struct Seen {
  int32_t status = -1;
  // The checks sit in a callback, so a step that is never reached would let a test pass without
  // checking anything. Tests therefore expect this to be true as well.
  bool probed = false;
};

// Compiles an empty program whose graph is made by translate, and calls check when the named step
// reports. setUp can change the fixture before the compile starts. An ASSERT inside check leaves
// only the callback; the compile carries on and its status is still returned.
template <class Translate, class Check>
Seen CompileAndLook(uint32_t stage, Translate translate, const char* step, Check check,
                    void (*setUp)(DriverFixture&) = nullptr) {
  DriverFixture f(translate);
  if (setUp) setUp(f);
  Seen seen;
  f.log.probe = [&](const std::string& s, CFG* cfg) {
    if (s != step) return;
    seen.probed = true;
    check(f, cfg);
  };
  seen.status = f.Compile(EmptyProgram(stage));
  EXPECT_EQ(f.log.findings, "");
  return seen;
}

// The export writes x and y only, so the step has to put one move in front of it for the other two
// channels and widen the export to all four. In a write mask, byte 0 stands for x and a 1 means
// not written: 0x00000101 leaves out x and y and writes z and w.
TEST(CfgBuild, PositionExportGetsItsMissingChannels) {
  const Seen seen = CompileAndLook(
      0,
      +[](ILReader&, CFG* cfg) {
        MakeBody(cfg);
        cfg->special[kSpecialPosition] = MakeExport(cfg, kKindPosition, 0, kMaskXY);
      },
      "EmitDefaultPosition",
      [](DriverFixture&, CFG* cfg) {
        IRInst* exp = cfg->special[kSpecialPosition];
        const std::vector<IRInst*> exit = Insts(cfg->exit);
        ASSERT_EQ(exit.size(), 2u);
        EXPECT_EQ(exit[1], exp);
        IRInst* move = exit[0];
        EXPECT_EQ(move->Opcode(), IrOp::IrMovFloat);
        EXPECT_EQ(move->GetWriteMask(), 0x00000101u);  // z and w
        EXPECT_EQ(move->ops[0].kind, kKindPosition);
        EXPECT_EQ(exp->GetWriteMask(), kMaskAll);
      });
  EXPECT_TRUE(seen.probed);
  EXPECT_EQ(seen.status, 0);
}

// The shader's state word is cleared by the per-shader reset and marks the
// translation done before the chip's stage hook runs.
TEST(CfgBuild, StateWordMarksTheTranslatedShader) {
  for (const auto& [step, word] : {std::pair{"TranslateIl", 0}, std::pair{"FinishStageTranslation", kTranslatedShaderState}}) {
    // Starting at 1 means that the 0 expected at TranslateIl must really have been read by the
    // probe.
    int32_t seenWord = 1;
    const Seen seen = CompileAndLook(
        1, +[](ILReader&, CFG* cfg) { MakeBody(cfg); }, step,
        [&](DriverFixture&, CFG* cfg) { seenWord = cfg->compiler->word0; });
    EXPECT_TRUE(seen.probed);
    EXPECT_EQ(seenWord, word) << step;
  }
}

// Neither round supplies an export, so the single one in the exit block must come from the step.
// The chip's depth setting picks both the kind and the special slot: slot 39 for depth, 38 for
// colour.
TEST(CfgBuild, PixelShaderWithoutExportsGetsOne) {
  for (bool depth : {false, true}) {
    DriverFixture f(+[](ILReader&, CFG* cfg) {
      MakeBody(cfg);
      if (cfg->chipRecords) cfg->chipRecords[0].words[0] = 1;
    });
    f.Chip()->depthDefault = depth;
    f.Chip()->secondResourceCount = 1;
    bool probed = false;
    f.log.probe = [&](const std::string& s, CFG* cfg) {
      if (s != "AddDefaultPixelExport") return;
      probed = true;
      const std::vector<IRInst*> exit = Insts(cfg->exit);
      ASSERT_EQ(exit.size(), 1u);
      EXPECT_EQ(exit[0]->Opcode(), IrOp::IrExportFloat);
      EXPECT_EQ(exit[0]->ops[0].kind, depth ? kKindDepth : kKindColour);
      EXPECT_EQ(exit[0]->ops[0].number, 0);
      EXPECT_EQ(cfg->special[depth ? 39 : 38], exit[0]);
    };
    EXPECT_EQ(f.Compile(EmptyProgram(1)), 0);
    EXPECT_TRUE(probed);
    EXPECT_EQ(f.log.findings, "");
  }
}

// An export of x, y and w becomes three with one channel each. New exports for x and y go in front
// and the original stays last, narrowed to w. The special slot is filled by hand because
// translation is replaced here.
TEST(CfgBuild, MultiChannelExportSplitsPerChannel) {
  DriverFixture f(+[](ILReader&, CFG* cfg) {
    MakeBody(cfg);
    cfg->special[38] = MakeExport(cfg, kKindColour, 0, kMaskXYW);
  });
  // Capabilities are changed before Compile, as the step reads them while the compile runs.
  f.c->chip->HwCapSet(static_cast<uint32_t>(Option::SplitMultiChannelExports));
  f.c->chip->HwCapClear(static_cast<uint32_t>(Option::SplitExportW));
  // The test chip's capability rows carry a fifth word, which keeps exports whole.
  f.c->chip->GetOpcodeCapTable()[IrOp::IrExportFloat].words[4] = 0;
  bool probed = false;
  f.log.probe = [&](const std::string& s, CFG* cfg) {
    if (s != "SplitExports") return;
    probed = true;
    const std::vector<IRInst*> exit = Insts(cfg->exit);
    ASSERT_EQ(exit.size(), 3u);
    EXPECT_EQ(exit[0]->GetWriteMask(), 0x01010100u);  // x
    EXPECT_EQ(exit[1]->GetWriteMask(), 0x01010001u);  // y
    EXPECT_EQ(exit[2]->GetWriteMask(), 0x00010101u);  // w, the original
    EXPECT_TRUE(cfg->IsTracked(exit[0]));
  };
  EXPECT_EQ(f.Compile(EmptyProgram(1)), 0);
  EXPECT_TRUE(probed);
  EXPECT_EQ(f.log.findings, "");
}

// Pixel inputs 0..3 with 2 absent on a chip whose minimum register is 2.
void PixelInputs(ILReader&, CFG* cfg) {
  MakeBody(cfg);
  Compiler* c = cfg->compiler;
  c->chip->stageRegisterMap = PixelStageMap();
  InputLayoutState& s = cfg->inputLayout;
  s.flags |= kInputPixelDeclared;
  // The range declares four inputs, but registers are created for 0, 1 and 3 only; the missing
  // register is what makes input 2 absent.
  s.declared[0] = {0, 3};
  const uint32_t kind = RegKindForILType(c, 12);
  for (int32_t n : {0, 1, 3}) VregFindOrCreate(c, kind, n, 0);
}

// Three inputs are present and the lowest usable register is 2, so they take 2, 3 and 4 with no
// gap for input 2. That gives mask 0b11100 = 0x1c, highest register 4, shift 2 and three sources
// on the declaration.
TEST(CfgBuild, PixelInputsSkipAbsentRegisters) {
  DriverFixture f(&PixelInputs);
  f.Chip()->minPixel = 2;
  bool probed = false;
  f.log.probe = [&](const std::string& s, CFG* cfg) {
    if (s != "LayoutPixelInputs") return;
    probed = true;
    EXPECT_EQ(cfg->inputMask, 0x1cu);
    EXPECT_EQ(cfg->inputLayout.highestPixelInput, 4);
    EXPECT_EQ(cfg->inputLayout.shiftA, 2);
    ASSERT_NE(cfg->inputLayout.pixelInputDecl, nullptr);
    EXPECT_EQ(cfg->inputLayout.pixelInputDecl->sourceCount, 3);
    for (int32_t p : {2, 3, 4}) EXPECT_FALSE(cfg->IsRegisterFree(p)) << p;
  };
  EXPECT_EQ(f.Compile(EmptyProgram(1)), 0);
  EXPECT_TRUE(probed);
  EXPECT_EQ(f.log.findings, "");
}

// Three ways to outgrow the register sets must end in the same status instead of a write past
// their end: too many present inputs, a huge declared range, and an indexed output over a wide
// range.
TEST(CfgBuild, InputsPastTheRegisterSetsFailWith3) {
  // Forty declared inputs, all present: the 33rd has no bit in 32-bit sets,
  // although the chip's register-limit bit is off.
  DriverFixture wide(+[](ILReader&, CFG* cfg) {
    MakeBody(cfg);
    Compiler* c = cfg->compiler;
    c->chip->stageRegisterMap = PixelStageMap();
    cfg->inputLayout.flags |= kInputPixelDeclared;
    cfg->inputLayout.declared[0] = {0, 39};
    for (int32_t n = 0; n < 40; ++n) VregFindOrCreate(c, RegKindForILType(c, 12), n, 0);
  });
  EXPECT_EQ(wide.Compile(EmptyProgram(1)), kStatusOutOfRegisters);

  // A declared range far wider than any register file.
  DriverFixture huge(+[](ILReader&, CFG* cfg) {
    MakeBody(cfg);
    cfg->compiler->chip->stageRegisterMap = PixelStageMap();
    cfg->inputLayout.flags |= kInputPixelDeclared;
    // No input registers are created here, so the failure has to come from the range itself. The
    // high end is close to the 32-bit signed maximum, where adding a base or rounding up could
    // overflow.
    cfg->inputLayout.declared[0] = {0, 0x7ffffff0};
  });
  EXPECT_EQ(huge.Compile(EmptyProgram(1)), kStatusOutOfRegisters);

  // An indexed-output write over a range wider than the sets.
  DriverFixture indexed(+[](ILReader&, CFG* cfg) {
    Block* body = MakeBody(cfg);
    Compiler* c = cfg->compiler;
    cfg->special[kSpecialPosition] = MakeExport(cfg, kKindPosition, 0, kMaskAll);
    cfg->inputLayout.declared[0] = {0, 100000};
    IrBuilder build(c);
    build.SetInsertPoint(body);
    // The write to the indexed output kind is what brings the declared range 0..100000 into play;
    // the position export is already whole, so it needs no default channels.
    VRegInfo* out = VregFindOrCreate(c, kKindIndexedOutput, 0, 0);
    IRInst* write = build.Create(IrOp::IrMovFloat, out, kMaskAll, {});
    const TypedValue v[4] = {{kValueFloat, 0}, {kValueFloat, 0}, {kValueFloat, 0}, {kValueFloat, 0}};
    build.SetSourceLiteral(write, 1, v);
  });
  EXPECT_EQ(indexed.Compile(EmptyProgram(0)), kStatusOutOfRegisters);
}

// Only input 1 has a register, yet the whole range 0..2 is laid out. With a minimum register of 1,
// input n lands in register n + 1, so sources 1, 2 and 3 of the merge sit in registers 1, 2 and 3,
// and the shift is 1.
TEST(CfgBuild, VertexInputsPinnedInOrder) {
  DriverFixture f(+[](ILReader&, CFG* cfg) {
    MakeBody(cfg);
    Compiler* c = cfg->compiler;
    c->chip->stageRegisterMap = VertexStageMap();
    cfg->special[kSpecialPosition] = MakeExport(cfg, kKindPosition, 0, kMaskAll);
    cfg->inputLayout.flags |= kInputVertexInRegisters;
    cfg->inputLayout.declared[1] = {0, 2};
    VregFindOrCreate(c, RegKindForILType(c, 5), 1, 0);
  });
  f.Chip()->minVertex = 1;
  bool probed = false;
  f.log.probe = [&](const std::string& s, CFG* cfg) {
    if (s != "LayoutVertexInputs") return;
    probed = true;
    IRInst* merge = cfg->inputLayout.vertexInputDecl;
    ASSERT_NE(merge, nullptr);
    // The absent inputs 0 and 2 read undefined values; all three are pinned from register 1.
    EXPECT_EQ(merge->sourceCount, 3);
    for (uint32_t i = 1; i <= 3; ++i) {
      VRegInfo* reg = merge->GetOperandReg(i);
      ASSERT_NE(reg, nullptr);
      EXPECT_EQ(reg->location, static_cast<int32_t>(i)) << i;
    }
    EXPECT_EQ(cfg->inputLayout.shiftB, 1);
  };
  EXPECT_EQ(f.Compile(EmptyProgram(0)), 0);
  EXPECT_TRUE(probed);
  EXPECT_EQ(f.log.findings, "");
}

// A scalar/vector chip whose vertex inputs are not kept in registers stores
// each present input of range B in the vertex-input scratch buffer at its
// own number; the buffer reaches B's high end, and the last store stands
// for the declaration.
TEST(CfgBuild, ScalarVertexInputsGoToScratch) {
  DriverFixture f(+[](ILReader&, CFG* cfg) {
    MakeBody(cfg);
    Compiler* c = cfg->compiler;
    c->chip->stageRegisterMap = VertexStageMap();
    cfg->special[kSpecialPosition] = MakeExport(cfg, kKindPosition, 0, kMaskAll);
    cfg->inputLayout.flags |= kInputVertexDeclared & ~kInputVertexInRegisters;
    // Range 2..4 with input 3 left out: two stores are expected, not three, and the buffer needs 5
    // entries because its highest index is 4.
    cfg->inputLayout.declared[1] = {2, 4};
    VregFindOrCreate(c, RegKindForILType(c, 5), 2, 0);
    VregFindOrCreate(c, RegKindForILType(c, 5), 4, 0);
  });
  f.Chip()->config.scalarBackEnd = true;
  bool probed = false;
  f.log.probe = [&](const std::string& s, CFG* cfg) {
    if (s != "LayoutVertexInputs") return;
    probed = true;
    const int32_t buffer = cfg->inputLayout.vertexInputScratch;
    ASSERT_GE(buffer, 0);
    ASSERT_NE(cfg->scratchBufferSizes, nullptr);
    EXPECT_EQ(cfg->scratchBufferSizes->data[buffer], 5u);
    std::vector<IRInst*> stores;
    for (IRInst* i : Insts(cfg->entry))
      if (i->Opcode() == IrOp::IrScratchStore) stores.push_back(i);
    ASSERT_EQ(stores.size(), 2u);
    EXPECT_EQ(cfg->inputLayout.vertexInputDecl, stores.back());
    // The indexes are the inputs' own numbers and are not packed, so the second store goes to
    // entry 4 and not to 3.
    const int32_t numbers[] = {2, 4};
    for (size_t k = 0; k < stores.size(); ++k) {
      IRInst* st = stores[k];
      EXPECT_EQ(st->ops[0].kind, kKindScratchBuffer);
      EXPECT_EQ(st->ops[0].number, buffer);
      EXPECT_EQ(st->GetOperandReg(1)->number, numbers[k]);
      // The index is a constant, but it may sit in any component of its defining instruction, so
      // the swizzle of source 2 tells which one to read.
      IRInst* index = st->GetOperandReg(2)->GetDefInst();
      ASSERT_NE(index, nullptr);
      EXPECT_EQ(GetConstComponent(index, st->GetOperandSwizzleByte(2, 0)), static_cast<uint32_t>(numbers[k]));
      // The last source is the buffer itself: a store replaces one entry, so it also depends on
      // the contents left by earlier stores.
      EXPECT_EQ(st->GetOperandReg(static_cast<uint32_t>(st->sourceCount))->kind, kKindScratchBuffer);
    }
  };
  // The test chip has no scalar/vector translator: the compile stops after
  // the layout, at the hand-over.
  const int32_t status = f.Compile(EmptyProgram(0));
  EXPECT_TRUE(status == 0 || status == kStatusInternal) << status;
  EXPECT_TRUE(probed);
  EXPECT_EQ(f.log.findings, "");
}

}  // namespace
}  // namespace orv::sc::testing

namespace orv::sc::testing {
namespace {

// Same setup as the depth round of PixelShaderWithoutExportsGetsOne, plus bit 14 of the chip's
// flag word. The exit block then holds four instructions instead of one: a maximum, a multiply and
// a multiply-add feed the depth export.
TEST(CfgBuild, DepthExportAdjustedUnderTheChipFlag) {
  DriverFixture f(+[](ILReader&, CFG* cfg) {
    MakeBody(cfg);
    if (cfg->chipRecords) cfg->chipRecords[0].words[0] = 1;
  });
  f.Chip()->depthDefault = true;
  f.Chip()->secondResourceCount = 1;
  f.Chip()->flagWord |= 1u << 14;
  bool probed = false;
  f.log.probe = [&](const std::string& s, CFG* cfg) {
    if (s != "AddDefaultPixelExport") return;
    probed = true;
    const std::vector<IRInst*> exit = Insts(cfg->exit);
    ASSERT_EQ(exit.size(), 4u);
    EXPECT_EQ(exit[0]->Opcode(), IrOp::IrMaxFloat);
    EXPECT_EQ(exit[1]->Opcode(), IrOp::IrMulFloat);
    EXPECT_EQ(exit[2]->Opcode(), IrOp::IrMulAddFloat);
    EXPECT_EQ(exit[0]->sideLinks[0], 1u);
    EXPECT_EQ(exit[2]->sideLinks[0], 0u);
    EXPECT_EQ(exit[3], cfg->special[39]);
    // These three links pin the data flow: the export reads the multiply-add, which takes the
    // maximum as source 1 and the product as source 3. Opcode order alone would not show that the
    // results are connected.
    EXPECT_EQ(exit[3]->GetOperandReg(1), exit[2]->GetOperandReg(0));
    EXPECT_EQ(exit[2]->GetOperandReg(1), exit[0]->GetOperandReg(0));
    EXPECT_EQ(exit[2]->GetOperandReg(3), exit[1]->GetOperandReg(0));
  };
  EXPECT_EQ(f.Compile(EmptyProgram(1)), 0);
  EXPECT_TRUE(probed);
  EXPECT_EQ(f.log.findings, "");
}

// Bare graphs over the test chip for the steps that need no translation.
struct StepFixture : CfgFixture {
  Block* body;
  StepFixture() {
    body = Plain();
    AddEdge(entry, body);
    AddEdge(body, exit);
    cfg->freeRegisters = BitVector::Create(64, c->arenas[1]);
    cfg->freeRegisters->SetRange(0, 64);
    cfg->allocatableRegisters = BitVector::Create(64, c->arenas[1]);
    cfg->allocatableRegisters->SetRange(0, 64);
  }
};

// Buffers of 2 and 3 entries need five registers, so the high end of range c is 4. They start
// behind the registers that range a takes up: 4..6 is three registers, so the base is 3 when a is
// taken and 0 otherwise.
TEST(CfgBuild, ScratchRegistersFollowRangeA) {
  for (bool taken : {false, true}) {
    StepFixture f;
    f.cfg->stage = 1;
    f.c->chip->flagWord |= 1u << 19;
    f.cfg->scratchBufferSizes = ArenaVectorNew(f.c->arenas[1]);
    ArenaVectorPush(f.cfg->scratchBufferSizes, 2);
    ArenaVectorPush(f.cfg->scratchBufferSizes, 3);
    if (taken) {
      f.cfg->inputLayout.flags |= kInputRangeATaken;
      f.cfg->inputLayout.a = {4, 6};
    }
    ASSERT_EQ(f.c->RunArmed([&] { ReserveScratchRegisters(f.cfg); }), 0);
    const int32_t base = taken ? 3 : 0;
    EXPECT_EQ(f.cfg->inputLayout.c.high, 4);
    EXPECT_EQ(f.cfg->inputLayout.shiftC, base);
    // With range a taken, registers 3..7 must be reserved. 0..2 still count as free, because this
    // fixture only sets the range and does not reserve its registers.
    for (int32_t p = 0; p < 10; ++p)
      EXPECT_EQ(f.cfg->IsRegisterFree(p), p < base || p >= base + 5) << taken << " " << p;
  }
}

// A write of x alone leaves y, z and w as they were, so the result also depends on the register's
// earlier value. PrepareDefinitions makes that visible by appending the destination as the last
// source and recording the use; the full write of the second move needs no such source.
TEST(CfgBuild, PartialAndMemoryWritesReadTheirResult) {
  StepFixture f;
  IrBuilder build(f.c);
  build.SetInsertPoint(f.body);
  VRegInfo* temp = VregFindOrCreate(f.c, 0, 5, 0);
  VRegInfo* other = VregFindOrCreate(f.c, 0, 7, 0);
  IRInst* partial = build.Create(IrOp::IrMovFloat, temp, 0x01010100, {{other}});  // writes x only
  temp->AddDef(partial, f.c);
  VRegInfo* whole = VregFindOrCreate(f.c, 0, 6, 0);
  IRInst* full = build.Create(IrOp::IrMovFloat, whole, kMaskAll, {{temp}});
  // Source counts are taken before the step, so the test checks the difference and not an absolute
  // number.
  const int32_t partialSources = partial->sourceCount;
  const int32_t fullSources = full->sourceCount;
  ASSERT_EQ(f.c->RunArmed([&] { PrepareDefinitions(f.cfg); }), 0);
  EXPECT_EQ(partial->sourceCount, partialSources + 1);
  EXPECT_EQ(partial->GetOperandReg(static_cast<uint32_t>(partial->sourceCount)), temp);
  EXPECT_TRUE(temp->HasUse(partial));
  EXPECT_EQ(full->sourceCount, fullSources);
}

// loop { o1 = r109; four times: if r(100 + i) { break } } o2 = r109, with
// no break in the loop's list: flattening finds nothing until an unroller
// hands the breaks over.
void LoopOfFourUnlistedBreaks(ILReader&, CFG* cfg) {
  Compiler* c = cfg->compiler;
  Block* at = cfg->entry;
  // Places a block just ahead of the exit, links it from the current block and makes it current,
  // so successive calls build a chain. Branches and joins move the current block by hand.
  auto next = [&](Block* b) {
    cfg->InsertBlockBefore(cfg->exit, b);
    AddEdge(at, b);
    at = b;
    return b;
  };
  // Operands are first given as raw number and kind 0; binding them to registers comes after the
  // move is in its block.
  auto move = [&](Block* b, int32_t to, int32_t from) {
    IRInst* mov = NewIRInst(IrOp::IrMovFloat, c);
    mov->SetOperandNumKindRaw(0, to, 0);
    mov->SetOperandNumKindRaw(1, from, 0);
    mov->SetOperandSwizzle(1, 0);
    b->Append(mov);
    BindOperandRegisters(cfg, mov);
  };
  auto* loop = static_cast<LoopHeader*>(next(NewBlock<LoopHeader>(c)));
  move(next(NewBlock<Block>(c)), 1, 109);
  for (int32_t i = 0; i < 4; ++i) {
    IRInst* cond = NewIRInst(IrOp::IrCmp1D, c);
    ConditionWord(cond) = 7;  // nonzero
    cond->SetOperandNumKindRaw(1, 100 + i, 0);
    cond->SetOperandSwizzle(1, 0);
    auto* h = static_cast<IfHeader*>(next(NewBlock<IfHeader>(c, cond, 0u, static_cast<Block*>(nullptr))));
    BindOperandRegisters(cfg, cond);
    cfg->InsertBlockBefore(cfg->exit, h->thenBlock);
    at = h->thenBlock;
    Block* k = next(NewBlock<BreakBlock>(c, static_cast<Block*>(loop), 1));
    // A break leaves through the post-footer. The count is raised by hand while breakList stays
    // unfilled, and that mismatch is what makes the first flattening find nothing.
    AddEdge(k, loop->postFooter);
    ++loop->breakCount;
    Block* e = NewBlock<Block>(c);
    cfg->InsertBlockBefore(cfg->exit, e);
    AddEdge(h, e);
    h->elseBlock = e;
    // The chain continues from the else side, so the footer is linked from there only; the then
    // side ends in the break.
    at = e;
    next(h->footer);
    next(NewBlock<Block>(c));
  }
  next(loop->footer);
  // The back edge closes the loop. Building then resumes from the header, so the block behind the
  // loop is reached from the header and not from the footer.
  AddEdge(loop->footer, loop);
  at = loop;
  next(NewBlock<Block>(c));
  next(loop->postFooter);
  move(next(NewBlock<Block>(c)), 2, 109);
  // The exit is not placed by next, so its incoming edge has to be added here.
  AddEdge(at, cfg->exit);
}

int CountBreaks(const CFG* cfg) {
  int n = 0;
  for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b)) n += b->IsBreak() ? 1 : 0;
  return n;
}

// Flattening runs again after unrolling only under both loop options: the
// stand-in unroller hands the loop's breaks to its list, as the copies of a
// real unrolling would, and reports that it unrolled.
TEST(CfgBuild, BreaksFlattenAgainAfterUnrollingUnderBothLoopOptions) {
  struct Case {
    bool cloning, unrolled;
    int flattenRuns;
    int breaksLeft;  // four, or one guard break at the top of the loop
  };
  // With both options on, flattening runs before and after unrolling, and the second run turns
  // four breaks into one. Without the second option only the first run takes place and finds no
  // list, so four remain. Without loop cloning there is no run at all, even though the other
  // option is on.
  for (const Case& k : {Case{true, true, 2, 1}, Case{true, false, 1, 4}, Case{false, true, 0, 4}}) {
    SCOPED_TRACE(std::string("loop cloning ") + (k.cloning ? "on" : "off") + ", second flattening " +
                 (k.unrolled ? "on" : "off"));
    DriverFixture f(&LoopOfFourUnlistedBreaks);
    f.parts.config.passes.flattenBreaks = &FlattenBreaks;
    f.parts.config.passes.unrollLoops = +[](CFG* cfg) {
      for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b)) {
        if (!b->IsLoopHeader()) continue;
        auto* loop = static_cast<LoopHeader*>(b);
        loop->breakList = ArenaVectorNew(cfg->compiler->arenas[1]);
        // Collects every break block in the graph. That is correct only because the graph has a
        // single loop; with two, each would be handed the other's breaks.
        for (Block* k = cfg->FirstBlock(); k; k = cfg->NextBlock(k))
          if (k->IsBreak()) ArenaVectorPush(loop->breakList, reinterpret_cast<Slot>(k));
      }
      return true;
    };
    // Neither value can be -1 after a real look at the graph, so a probe that never reached its
    // step fails the comparisons below.
    int breaks = -1, breakCount = -1;
    f.log.probe = [&](const std::string& step, CFG* cfg) {
      // No request bit reaches these options: set them once the attempt has
      // read its request, before the loop passes.
      if (step == "TranslateIl") {
        for (const auto& [option, on] :
             {std::pair{Option::LoopCloning, k.cloning}, std::pair{Option::Unnamed65, k.unrolled}}) {
          const uint32_t n = static_cast<uint32_t>(option);
          uint8_t& byte = f.c->options.bitmap[n / 8];
          // Sets or clears one bit and leaves its neighbours alone: an option numbered 65 is bit 1
          // of byte 8, mask 0x02.
          byte = static_cast<uint8_t>(on ? byte | (1u << (n % 8)) : byte & ~(1u << (n % 8)));
          // The chip capability is set even where the option is off, so the rounds differ in the
          // option bits alone.
          f.c->chip->HwCapSet(n);
        }
      }
      // This step comes after the loop passes, so the breaks counted here are what flattening and
      // unrolling left behind.
      if (step != "PrepareDefinitions") return;
      breaks = CountBreaks(cfg);
      for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b))
        if (b->IsLoopHeader()) breakCount = static_cast<LoopHeader*>(b)->breakCount;
    };
    EXPECT_EQ(f.Compile(EmptyProgram(1)), 0);
    EXPECT_EQ(f.log.findings, "");
    EXPECT_EQ(std::count(f.log.steps.begin(), f.log.steps.end(), "FlattenBreaks"), k.flattenRuns);
    EXPECT_EQ(std::count(f.log.steps.begin(), f.log.steps.end(), "UnrollLoops"), 1);
    EXPECT_EQ(breaks, k.breaksLeft);
    // The one remaining guard break is not part of the loop's own count, so breakCount is 0 after
    // flattening although one break block exists; untouched loops keep the 4 counted while
    // building.
    EXPECT_EQ(breakCount, k.breaksLeft == 1 ? 0 : 4);
  }
}

}  // namespace
}  // namespace orv::sc::testing
