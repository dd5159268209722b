// Synchronisation barriers: a timer as its own ALU group, the fetch-shader
// call, the chip's ALU group barrier as one fence word, and without it the
// barrier built from a wave counter in the barrier register: the wave that
// arrives first takes the counter, the others count it down and every wave
// loops until it reaches zero.
#include <array>
#include <cstring>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/block_kinds.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/target/hw_limits.h"
#include "sc/vliw/asm/tovan_program_assembler.h"

namespace orv::sc::vliw {

namespace {

// Emits the machine words for one barrier block, choosing the form first by opcode and then by
// what the target supports. In each form the open clause is closed and the recorded slot results
// are dropped first, so the new words stand apart from earlier code. The software form appends raw
// ALU and control-flow words in a fixed order, with jump distances that depend on that order. It
// shares one register between waves: y counts arrivals and x is a flag that is inverted when the
// count runs out, which is what waiting waves watch.
constexpr uint32_t kAluPlain = 8;
constexpr uint32_t kAluPushBefore = 9;
constexpr uint32_t kAluBreak = 14;
// INDEX_MODE of the barrier register's accesses: through the loop index
// when the group has more waves than stay resident, else the wave's own.
constexpr uint32_t kIndexLoop = 6;
constexpr uint32_t kIndexWave = 5;
constexpr uint32_t kBankSwizzleBarrier = 5;
constexpr uint32_t kPredSelectTrue = 3;

// Copies the bytes because reading a float through an integer pointer would be undefined
// behaviour; 2.0f gives 0x40000000.
uint32_t FloatBits(float f) {
  uint32_t bits = 0;
  std::memcpy(&bits, &f, sizeof bits);
  return bits;
}

}  // namespace

void TovanProgramAssembler::EmitSyncBarrierBlock(Block* block, DList* list, Compiler*) {
  Compiler* c = compiler();
  IRInst* barrier = static_cast<SyncBarrierBlock*>(block)->GetBarrier();
  // The next lines dereference barrier and its info, so this relies on Fail not returning.
  if (!barrier || !barrier->info) c->Fail(kStatusAssemblerContract, 0);
  CloseClause();
  // Results of groups before the barrier must not be matched with sources encoded after it.
  for (SlotResult& r : previous_) r = SlotResult{};
  for (SlotResult& r : current_) r = SlotResult{};
  const uint32_t op = barrier->Opcode();
  if (op == IrOp::IrTimer) {
    ClearGroupState();
    EmitAlu(barrier, 0, c);
    FlushGroup();
    return;
  }
  if (op == IrOp::IrFetchShaderCall) {
    uint32_t w[2] = {};
    Enc().Set(EncField::CfInst, w, static_cast<uint32_t>(HwOpcode(IrOp::IrFetchShaderCall)));
    Enc().Set(EncField::CfBarrier, w, 1);
    PushCf(w);
    // The call needs its stack entries only while it runs; adding and removing the same amount
    // leaves the net depth unchanged.
    AddStackDepth(target()->entriesPerCall);
    AddStackDepth(-target()->entriesPerCall);
    fetchShaderCalled_ = true;
    return;
  }
  CFG* cfg = c->cfg;
  if (!cfg) c->Fail(kStatusAssemblerContract, 0);
  // The fence's own code first: the wait for the writes it orders.
  if (barrier->info->Has(OpProp::IsFenceOrTimer) && barrier->sourceCount > 0) barrier->info->Dispatch(barrier, this, 0, c);
  if (target()->aluGroupBarrier) {
    if (HwOpcode(IrOp::IrFence) < 0) c->Fail(kStatusAssemblerContract, IrOp::IrFence);
    uint32_t w[2] = {};
    Enc().Set(EncField::AluInst2, w, static_cast<uint32_t>(HwOpcode(IrOp::IrFence)));
    // The last bit ends the group, so the fence shares it with no other instruction.
    Enc().Set(EncField::AluLast, w, 1);
    AppendAluWord(w, AluWordKind::EffectInstruction);
    ++cfg->barrierBlockCount;
    CloseClause();
    return;
  }
  EmitSoftwareBarrier(barrier);
}

// Builds a barrier whose flag needs no reset. Each wave stores the inverse of the shared x in its
// own sx.x, then counts itself in y. The wave that exhausts y publishes its sx.x as the new x and
// reloads y; the others loop until x equals their copy. With x at 0, waiters hold 0xFFFFFFFF and
// leave once that is written; the next barrier flips x back to 0. Operand 1's x component is
// overwritten on the way.
void TovanProgramAssembler::EmitSoftwareBarrier(IRInst* barrier) {
  Compiler* c = compiler();
  CFG* cfg = c->cfg;
  const int32_t wave = target()->waveSize;
  if (wave <= 0 || !shader_ || !cfg->barrierInst || !barrier->GetOperand(1))
    c->Fail(kStatusAssemblerContract, 0);
  // Rounds up, so a partly filled wave still counts: 100 threads at wave size 64 give (100 + 63) /
  // 64 = 2.
  const uint32_t groupWaves = (shader_->threadGroupSize + static_cast<uint32_t>(wave) - 1) / static_cast<uint32_t>(wave);
  // The indexed form is chosen when the group has fewer waves than ComputeWaveCount(): 2 against
  // 16 selects it, 16 against 16 does not.
  const bool indexed = static_cast<int64_t>(groupWaves) < ComputeWaveCount();
  const uint32_t mode = indexed ? kIndexLoop : kIndexWave;
  const auto counter = static_cast<uint32_t>(MapRegister(cfg->AllocatedRegister(cfg->barrierInst)));
  const uint32_t sx = EncodeSource(barrier, 1, 0).select;
  const uint32_t sy = EncodeSource(barrier, 1, 1).select;
  const uint32_t sz = EncodeSource(barrier, 1, 2).select;
  // All four must be plain registers: selects from kSelKcacheBase up are no general registers, and
  // sx and counter are also written as destinations.
  if (counter >= kSelKcacheBase || sx >= kSelKcacheBase || sy >= kSelKcacheBase || sz >= kSelKcacheBase)
    c->Fail(kStatusAssemblerContract, 0);
  ++cfg->barrierBlockCount;
  // A negative number means not allocated yet; later software barriers in the same CFG reuse the
  // constant.
  if (cfg->whileConstNumber < 0) cfg->whileConstNumber = c->chip->AllocateInternalConst(14, 3, -1, false, c);
  const auto loopConstant = static_cast<uint32_t>(cfg->whileConstNumber);
  const TovanLowLevelAssem& enc = Enc();
  // Every word's opcode first: the barrier is emitted whole or not at all.
  for (const uint32_t op : {uint32_t{IrOp::IrPredSetEInt}, uint32_t{IrOp::IrNotInt}, uint32_t{IrOp::IrPredSetPop},
                            uint32_t{IrOp::IrMovFloat}, uint32_t{IrOp::IrPredSetNEInt}, uint32_t{IrOp::IrCondJmp},
                            uint32_t{12}})
    if (HwOpcode(op) < 0) c->Fail(kStatusAssemblerContract, op);
  // Checked separately because only the indexed form emits this instruction.
  if (indexed && HwOpcode(IrOp::IrMovaFloorInt) < 0) c->Fail(kStatusAssemblerContract, IrOp::IrMovaFloorInt);
  // Source 1 defaults to inline zero; instructions that compare or subtract something else
  // override it afterwards.
  auto alu = [&](uint32_t irOp) {
    std::array<uint32_t, 2> w{};
    enc.Set(EncField::AluInst2, w.data(), static_cast<uint32_t>(HwOpcode(irOp)));
    enc.Set(EncField::AluSrc1Sel, w.data(), kSelInline0);
    return w;
  };
  auto counterSource = [&](uint32_t* w, uint32_t channel) {
    enc.Set(EncField::AluSrc0Sel, w, counter);
    enc.Set(EncField::AluSrc0Rel, w, 1);
    enc.Set(EncField::AluIndexMode, w, mode);
    enc.Set(EncField::AluSrc0Chan, w, channel);
  };
  auto counterDest = [&](uint32_t* w, uint32_t channel) {
    enc.Set(EncField::AluWriteMask, w, 1);
    enc.Set(EncField::AluDstGpr, w, counter);
    enc.Set(EncField::AluDstRel, w, 1);
    enc.Set(EncField::AluIndexMode, w, mode);
    enc.Set(EncField::AluDstChan, w, channel);
  };
  // Loads the index from sy.y in a group of its own, ahead of the group that uses it for relative
  // access to the counter.
  auto loadIndex = [&] {
    auto w = alu(IrOp::IrMovaFloorInt);
    enc.Set(EncField::AluSrc0Sel, w.data(), sy);
    enc.Set(EncField::AluSrc0Chan, w.data(), 1);
    enc.Set(EncField::AluLast, w.data(), 1);
    AppendAluWord(w.data(), AluWordKind::Instruction);
  };
  // Offsets count from the word's own index, since Cf().size() is read before the push. With the
  // jump at 20, the push is 21, the counting clause 22, the else 23, the loop start 24, the
  // waiting clause 25, the loop end 26 and the pop 27. The jump's offset 8 thus reaches 28 and the
  // else's 4 reaches 27. Adding or removing a control-flow word between these steps means changing
  // the offsets.
  auto cfWord = [&](uint32_t opcode, uint32_t popCount, int32_t offset) {
    uint32_t w[2] = {};
    enc.Set(EncField::CfInst, w, opcode);
    enc.Set(EncField::CfCond, w, 0);
    enc.Set(EncField::CfBarrier, w, 1);
    SetCf(EncField::CfPopCnt, w, popCount);
    SetCf(EncField::CfAddr, w, static_cast<uint64_t>(static_cast<int64_t>(Cf().size()) + offset));
    return PushCf(w);
  };
  // 1. The waves whose z is zero arrive first.
  {
    // Compares z with the default zero, so only threads whose z is zero stay active for the
    // counting and waiting.
    auto w = alu(IrOp::IrPredSetEInt);
    enc.Set(EncField::AluSrc0Sel, w.data(), sz);
    enc.Set(EncField::AluSrc0Chan, w.data(), 2);
    enc.Set(EncField::AluUpdatePred, w.data(), 1);
    enc.Set(EncField::AluUpdateExecMask, w.data(), 1);
    enc.Set(EncField::AluLast, w.data(), 1);
    AppendAluWord(w.data(), AluWordKind::EffectInstruction);
    CloseClause();
    // Patches the clause just closed, so it has to follow CloseClause.
    SetLastAluCfOpcode(kAluPushBefore);
    AddPushDepth(target()->entriesPerPush, false);
  }
  // 2. No wave left: past the final POP.
  cfWord(static_cast<uint32_t>(HwOpcode(IrOp::IrCondJmp)), 1, 8);
  // Accounts for the second push, emitted next. The jump above pops one level itself because it
  // skips the final pop and is taken before that second push.
  AddPushDepth(target()->entriesPerPush, false);
  // 3.
  cfWord(static_cast<uint32_t>(enc.Query(EncQuery::CfPush)), 0, 1);
  // 4. Count the wave in; the first one sets the counter.
  {
    if (indexed) loadIndex();
    auto b = alu(IrOp::IrNotInt);
    enc.Set(EncField::AluWriteMask, b.data(), 1);
    enc.Set(EncField::AluDstGpr, b.data(), sx);
    enc.Set(EncField::AluDstChan, b.data(), 0);
    counterSource(b.data(), 0);
    enc.Set(EncField::AluBankSwizzle, b.data(), kBankSwizzleBarrier);
    AppendAluWord(b.data(), AluWordKind::Instruction);
    // Shares a group with the inversion, so both read the counter before either writes. After a
    // reload to 3, two arrivals leave 2 and then 1; the third finds 1 and sets the predicate.
    auto p = alu(IrOp::IrPredSetPop);
    counterDest(p.data(), 1);
    counterSource(p.data(), 1);
    enc.Set(EncField::AluSrc1Sel, p.data(), kSelInline1);
    enc.Set(EncField::AluSrc1Chan, p.data(), 1);
    enc.Set(EncField::AluBankSwizzle, p.data(), kBankSwizzleBarrier);
    enc.Set(EncField::AluUpdatePred, p.data(), 1);
    enc.Set(EncField::AluUpdateExecMask, p.data(), 1);
    enc.Set(EncField::AluLast, p.data(), 1);
    AppendAluWord(p.data(), AluWordKind::EffectInstruction);
    // Needs a later group than the two above, as it reads the new sx.x and the new predicate. Only
    // the wave that exhausted the count writes the flag and reloads y.
    auto d = alu(IrOp::IrMovFloat);
    counterDest(d.data(), 0);
    enc.Set(EncField::AluSrc0Sel, d.data(), sx);
    enc.Set(EncField::AluSrc0Chan, d.data(), 0);
    enc.Set(EncField::AluPredSel, d.data(), kPredSelectTrue);
    AppendAluWord(d.data(), AluWordKind::EffectInstruction);
    auto e = alu(IrOp::IrMovFloat);
    counterDest(e.data(), 1);
    enc.Set(EncField::AluSrc0Sel, e.data(), kSelLiteral);
    enc.Set(EncField::AluSrc0Chan, e.data(), 0);
    enc.Set(EncField::AluPredSel, e.data(), kPredSelectTrue);
    enc.Set(EncField::AluLast, e.data(), 1);
    AppendAluWord(e.data(), AluWordKind::EffectInstruction);
    // The move reads literal channel 0, the first word; the second is padding. Literals must
    // directly follow the group's last instruction.
    const uint32_t literal[2] = {FloatBits(static_cast<float>(groupWaves)), 0};
    AppendAluWord(literal, AluWordKind::Literal);
    auto g = alu(IrOp::IrMovFloat);
    enc.Set(EncField::AluWriteMask, g.data(), 1);
    enc.Set(EncField::AluDstGpr, g.data(), sx);
    enc.Set(EncField::AluDstChan, g.data(), 0);
    enc.Set(EncField::AluSrc0Sel, g.data(), sx);
    enc.Set(EncField::AluSrc0Chan, g.data(), 0);
    enc.Set(EncField::AluLast, g.data(), 1);
    AppendAluWord(g.data(), AluWordKind::Instruction);
    NoteWrittenRegister(sx);
    NoteWrittenRegister(counter);
    CloseClause();
    // The predicate has already narrowed the active mask, which the else below inverts: the wave
    // that flipped x has nothing left to run, while those that only counted go on to the loop.
    SetLastAluCfOpcode(kAluPlain);
  }
  // 5. The others go to the final POP.
  cfWord(static_cast<uint32_t>(enc.Query(EncQuery::CfElse)), 0, 4);
  AddStackDepth(target()->entriesPerLoop);
  // 6. Wait for the counter.
  const int32_t start = EmitLoopStart(static_cast<int32_t>(loopConstant), false, true, false);
  // Start + 3 skips the waiting clause and the loop end, landing on the final pop.
  SetCf(EncField::CfAddr, Cf().at(static_cast<uint32_t>(start)), static_cast<uint32_t>(start) + 3);
  // 7.
  {
    // The index is loaded again because the wait is in a new clause.
    if (indexed) loadIndex();
    // Threads keep looping while the shared x differs from their sx.x; the break opcode set below
    // takes out those that find them equal.
    auto w = alu(IrOp::IrPredSetNEInt);
    counterSource(w.data(), 0);
    enc.Set(EncField::AluSrc1Sel, w.data(), sx);
    enc.Set(EncField::AluSrc1Chan, w.data(), 0);
    enc.Set(EncField::AluBankSwizzle, w.data(), kBankSwizzleBarrier);
    enc.Set(EncField::AluUpdatePred, w.data(), 1);
    enc.Set(EncField::AluUpdateExecMask, w.data(), 1);
    enc.Set(EncField::AluLast, w.data(), 1);
    AppendAluWord(w.data(), AluWordKind::EffectInstruction);
    CloseClause();
    SetLastAluCfOpcode(kAluBreak);
  }
  // 8.
  PopLoopStart();
  {
    uint32_t w[2] = {};
    enc.Set(EncField::CfInst, w, static_cast<uint32_t>(HwOpcode(12)));
    SetCf(EncField::CfConst, w, loopConstant);
    enc.Set(EncField::CfCond, w, 0);
    enc.Set(EncField::CfBarrier, w, 1);
    // Size() is the loop end's own index, so one less is the waiting clause; the loop start is not
    // run again.
    SetCf(EncField::CfAddr, w, Cf().size() - 1);
    PushCf(w);
  }
  depth_ -= target()->entriesPerLoop;
  // 9.
  cfWord(static_cast<uint32_t>(enc.Query(EncQuery::CfPop)), 2, 1);
  // Gives back both pushes, matching the pop count of 2 above; the loop's entries were returned
  // separately.
  depth_ -= 2 * target()->entriesPerPush;
  pushEntries_ -= 2 * target()->entriesPerPush;
}

}  // namespace orv::sc::vliw
