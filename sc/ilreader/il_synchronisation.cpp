/*
 * Lowers the IL `fence` and the wave-semaphore opcodes to IR appended to the translator's current
 * block. A fence gathers one register operand for each kind of memory it orders, is appended, and
 * is followed by projections that read its token and write those same registers, so ordering is
 * carried by register dependencies. When a thread barrier spans more than one wave, the fence goes
 * into a block of its own kind and translation resumes in a fresh block. Semaphore declarations
 * emit nothing; they fill a map that the later semaphore operations look up by id.
 */
#include "sc/ilreader/il_synchronisation.h"

#include <climits>
#include <vector>

#include "analysis/il/il_opcode_lookup.h"
#include "sc/core/cfg/block.h"
#include "sc/core/cfg/block_kinds.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/cfg/cfg_bind.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/regs/channels.h"
#include "sc/core/regs/literals.h"
#include "sc/core/regs/vreg.h"
#include "sc/core/target/hw_limits.h"
#include "sc/ilreader/il_decl.h"
#include "sc/ilreader/il_reader.h"
#include "sc/ilreader/il_translate_driver.h"
#include "sc/ilreader/il_translate_steps.h"

namespace orv::sc {
namespace {

using enum IrOp;
using il::IlOpcodeByName;

constexpr uint32_t kRegKindIntConst = 14;
constexpr uint32_t kRegKindG = 80;
constexpr uint32_t kRegKindSr = 82;
constexpr uint32_t kRegKindFenceToken = 89;  // `F_T`
constexpr uint32_t kRegKindLds = 90;
constexpr uint32_t kRegKindGds = 91;
constexpr uint32_t kRegKindUav = 96;
constexpr uint32_t kRegKindGws = 121;
constexpr uint32_t kStatusSemaphore = 1;
constexpr uint32_t kValueTypeInt = 3;
// A UAV whose untyped access mode is 3 is not ordered by fences.
constexpr uint32_t kUntypedModeUnordered = 3;
// LDS a group may use before the fence reads the thread's position differently.
constexpr int64_t kLdsFenceBytes = 2048;
constexpr int32_t kLdsFenceThreads = 512;
// Instruction flags of a fence that only orders the group (no global memory).
constexpr uint32_t kInstFlagGroupOnlyA = 15, kInstFlagGroupOnlyB = 16;
constexpr uint32_t kInstFlagPrecise = 42;

// `fence` opcode-token bits.
constexpr uint32_t kFenceThreads = 1u << 16, kFenceLdsBit = 1u << 17, kFenceAllMemory = 1u << 19,
                   kFenceGdsBit = 1u << 22, kFenceGws = 1u << 23;
// Any one of these three bits selects the global row; several set together still give one operand
// and one flag.
constexpr uint32_t kFenceGlobalBits = 1u << 18 | 1u << 20 | 1u << 21;

// The memory each fence bit orders: its register kind and fence flag.
struct FenceMemory {
  uint32_t bits;
  uint32_t kind;
  uint32_t flag;
};
// Row order fixes the order of the fence's source operands and of the projections after it.
constexpr FenceMemory kFenceMemories[] = {
    {kFenceLdsBit, kRegKindLds, kFenceLds},
    {kFenceGdsBit, kRegKindGds, kFenceGds},
    {kFenceGlobalBits, kRegKindG, kFenceGlobal},
    {kFenceAllMemory, kRegKindSr, kFenceShared},
};

// A fence reads as many registers as it orders.
void AddSource(IRInst* inst, Compiler* c, int32_t number, uint32_t kind, uint32_t swizzle) {
  // The append must come first: operand 0 is the destination, so the raised `sourceCount` is then
  // the index of the new operand.
  inst->AppendSourceReg(VregFindOrCreate(c, kind, number, 0), c);
  inst->SetOperandSwizzle(static_cast<uint32_t>(inst->sourceCount), swizzle);
}

}  // namespace

// The edge has to be made while the cursor still names the preceding block, and both cursor and
// current must move before `Append`, or the fence would land in the old block. The barrier block
// is created without an instruction because the fence is bound to it only once appended.
void AppendInBarrierBlock(IlTranslator& t, IRInst* fence) {
  CFG* cfg = t.cfg;
  auto* barrier = NewBlock<SyncBarrierBlock>(t.compiler, nullptr);
  cfg->InsertBlockAfter(t.blocks.cursor, barrier);
  AddEdge(t.blocks.cursor, barrier);
  barrier->SetNestingLevel(t.blocks.level);
  t.blocks.cursor = barrier;
  t.blocks.current = barrier;
  t.Append(fence);
  barrier->SetBarrier(fence);
  cfg->TrackInstruction(fence);
}

IRInst* MakeLdsFence(IlTranslator& t, int32_t threadId) {
  Compiler* c = t.compiler;
  CFG* cfg = t.cfg;
  IRInst* fence = NewStepInst(c, IrFence, 0, kRegKindFenceToken, kWriteAll);
  fence->OpWord(kWordFenceFlags) = kFenceLds;
  // `threadId` is not read on this path, which is why the caller may pass 0 for such a chip.
  if (c->chip->HasFeatureC()) return fence;
  const int64_t wave = c->chip->GetWavefrontSize(c);
  const int64_t threads = cfg->groupSizeProduct;
  // Rounds the group up to whole waves, skipping the division if the wave size is 0. With a wave
  // of 64, 100 threads become 128; at 16 LDS units per thread that is 2048, still within the
  // limit, while 17 gives 2176 and selects the wide form.
  const int64_t rounded = wave > 0 ? (threads + wave - 1) / wave * wave : threads;
  const bool wide = cfg->ldsSharingMode == 1 || rounded * cfg->ldsSizePerThread > kLdsFenceBytes ||
                    threads > kLdsFenceThreads;
  // The wide form reads x again where the narrow one reads y; the other three selectors are the
  // same.
  AddSource(fence, c, threadId, kRegKindTemp, wide ? 0x00020000u : 0x00020100u);
  // A negative number means no constant has been allocated yet. Later fences of the same
  // translation reuse the first one.
  if (t.ldsFenceConstant < 0) {
    const int32_t n = c->chip->AllocateInternalConst(static_cast<int32_t>(kRegKindIntConst), 3, -1, false, c);
    if (n < 0) FailTranslation(cfg);
    IRInst* def = FindOrCreateConstDef(cfg->regTable, kRegKindIntConst, n);
    if (!def) FailTranslation(cfg);
    SetConstComponent(def, 0, kValueTypeInt, 0xFFFFFFFFu);
    t.ldsFenceConstant = n;
  }
  AddSource(fence, c, t.ldsFenceConstant, kRegKindIntConst, Replicate(0));
  return fence;
}

namespace {

// Reading the fence token while writing the memory's register makes later users of that register
// depend on the fence.
void AppendProjection(IlTranslator& t, uint32_t kind, int32_t number) {
  IRInst* p = NewStepInst(t.compiler, IrProjection, number, kind, kWriteAll);
  ReadRegister(p, 1, 0, kRegKindFenceToken, kIdentitySwizzle);
  t.Append(p);
}

}  // namespace

bool TranslateFence(IlTranslator& t) {
  CFG* cfg = t.cfg;
  Compiler* c = t.compiler;
  HwLimits* chip = c->chip;
  const uint32_t token = t.reader.TokenAt(0)[0];
  // A store must not merge with one on the far side of a fence.
  t.pendingStore.inst = nullptr;
  const bool threads = (token & kFenceThreads) != 0;
  // A group that fits in one wave takes the plain fence even with the thread bit set: at a wave
  // size of 64, a group of 64 is not group-wide but one of 65 is.
  const bool groupWide = threads && chip->GetWavefrontSize(c) < cfg->groupSizeProduct;
  IRInst* fence = nullptr;
  if (!groupWide) {
    fence = NewStepInst(c, IrFence, 0, kRegKindFenceToken, kWriteAll);
  } else {
    int32_t threadId = 0;
    if (!chip->HasFeatureC()) threadId = MakeThreadIdValue(t.build, t.decls);
    fence = MakeLdsFence(t, threadId);
  }
  if (t.decls.preciseMask != 0) fence->SetFlag(kInstFlagPrecise);
  // Memory operands, each with the projection that orders it after the fence.
  struct Ordered {
    uint32_t kind;
    int32_t number;
  };
  // Collected here because projections must follow the fence, which is appended only after its
  // operands are complete.
  std::vector<Ordered> ordered;
  for (const FenceMemory& m : kFenceMemories) {
    if (!(token & m.bits)) continue;
    AddSource(fence, c, 0, m.kind, kIdentitySwizzle);
    // OR rather than assignment, since a fence from `MakeLdsFence` already carries `kFenceLds`.
    fence->OpWord(kWordFenceFlags) |= m.flag;
    ordered.push_back({m.kind, 0});
    if (m.kind != kRegKindG || !chip->HasFeatureA()) continue;
    // Only UAV records that exist; the table's size bounds the walk.
    const int32_t limit = t.resources.UavLimit();
    for (int32_t id = 0; id < limit; ++id) {
      const IlUavRecord* uav = t.resources.Uav(id);
      if (!uav || uav->kind == 0 || uav->untypedMode == kUntypedModeUnordered) continue;
      AddSource(fence, c, id, kRegKindUav, kIdentitySwizzle);
      ordered.push_back({kRegKindUav, id});
    }
  }
  if (!groupWide) {
    t.Append(fence);
  } else {
    AppendInBarrierBlock(t, fence);
    // The passes after translation place copies of the recorded barrier and
    // then mark the record as out of any block: a detached copy keeps this
    // block's fence live.
    cfg->barrierInst = CloneDetached(*fence, c, false);
  }
  // In the group-wide case the current block is still the barrier block, so the projections and
  // any GWS barrier go there, ahead of the switch to the new block below.
  for (const Ordered& o : ordered) AppendProjection(t, o.kind, o.number);
  if (token & kFenceGws) {
    IRInst* gws = NewStepInst(c, GwsBarrier, 0, kRegKindGws, kWriteAll);
    ReadRegister(gws, 1, 0, kRegKindGws, kIdentitySwizzle);
    int64_t count = t.decls.gwsThreadCount;
    // Without a declared count of at least 1, the count comes from the chip's values. Either is
    // then scaled by the wave size, so a declared 4 at wave size 64 stores 256. The 64-bit product
    // is range-checked before it is narrowed to the 32-bit word.
    if (count < 1) count = int64_t{chip->GetDriverLimitB(c)} * chip->GetStageDriverValue(c);
    count *= chip->GetWavefrontSize(c);
    if (count < 0 || count > INT32_MAX) FailTranslation(cfg);
    gws->OpWord(kWordGwsValue) = static_cast<uint32_t>(count);
    t.Append(gws);
  }
  if (groupWide) {
    ++cfg->barrierBlockCount;
    t.ContinueIn(NewBlock<Block>(c));
  } else if (!(token & kFenceGlobalBits)) {
    fence->SetFlag(kInstFlagGroupOnlyA);
    fence->SetFlag(kInstFlagGroupOnlyB);
  }
  return true;
}

// Returns false for a declaration, which emits no instruction, and true once one has been
// appended.
bool TranslateSemaphoreOp(IlTranslator& t) {
  static constexpr uint32_t kDeclare = IlOpcodeByName("dcl_semaphore");
  static constexpr uint32_t kInit = IlOpcodeByName("init_semaphore");
  static constexpr uint32_t kSignal = IlOpcodeByName("semaphore_signal");
  Compiler* c = t.compiler;
  const uint32_t token = t.reader.TokenAt(0)[0];
  const uint32_t opcode = token & 0xFFFF;
  // The id is bits 16 to 25 and the flag is bit 26: a high half of 0x0405 gives id 5 with the flag
  // set.
  const uint32_t id = token >> 16 & 0x3FF;
  const auto fail = [&] { c->Fail(kStatusSemaphore, t.reader.InstructionOffset()); };
  if (opcode == kDeclare) {
    if (t.semaphores.contains(id)) fail();
    t.semaphores.emplace(id, SemaphoreKey(0, id, (token >> 26 & 1) != 0));
    return false;
  }
  const auto found = t.semaphores.find(id);
  // `fail` must not return here, because the next line dereferences `found`.
  if (found == t.semaphores.end()) fail();
  const uint32_t key = found->second;
  // The key holds the id in its low ten bits and the global flag in bit 10.
  const uint32_t global = key >> 10 & 1;
  IRInst* inst = nullptr;
  if (opcode == kInit) {
    inst = NewStepInst(c, GwsInit, 0, kRegKindGws, kWriteAll);
    inst->OpWord(kWordGwsValue) = TrailingWord(t.reader, 0);
  } else {
    // Any opcode other than declare, init and signal becomes `GwsSemaP`, so the caller must route
    // only the wait here. Both forms read and write the GWS register, which chains them after
    // earlier writes to it.
    inst = NewStepInst(c, opcode == kSignal ? GwsSemaV : GwsSemaP, 0, kRegKindGws, kWriteAll);
    ReadRegister(inst, 1, 0, kRegKindGws, kIdentitySwizzle);
  }
  inst->OpWord(kWordGwsId) = key & 0x3FF;
  inst->OpWord(kWordGwsFlags) = global;
  t.Append(inst);
  return true;
}

}  // namespace orv::sc
