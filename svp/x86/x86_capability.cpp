/*
 * Turns a processor description into an emitter context, opens that context for one program and
 * later splits the finished record list into basic blocks. The error field acts as the gate: it is
 * 1 after set-up and after release, and becomes 0 only when X86BeginProgram succeeds. One context
 * can serve several programs, since opening one empties the list and the flow-control buffers but
 * keeps their storage. The block list must be computed again after records move, because it holds
 * positions while branches name record numbers.
 */
#include "svp/x86/x86_capability.h"

#include <algorithm>
#include <vector>

#include "svp/x86/x86_list.h"
#include "svp/x86/x86_opcode_table.h"

namespace orv::svp {

namespace {

// A row applies when its feature bit is set, and then all its required bits must be set too.
// Features 3 match the 0x02 row, whose required 0x01 is present, giving level 6; features 2 alone
// are refused.
struct LevelRow {
  uint32_t feature;
  uint32_t required;
  uint32_t level;
};
// First matching feature bit wins.
constexpr LevelRow kLevels[] = {
    {0x100, 0x87, 414}, {0x80, 0x07, 142}, {0x40, 0x2F, 126}, {0x20, 0x0F, 62},
    {0x08, 0x07, 30},   {0x04, 0x03, 14},  {0x02, 0x01, 6},   {0x01, 0x00, 2},
};

// Indexed by the generic operation; the shuffle entry may be replaced per context once the tuning
// is known.
constexpr uint32_t kGenericOps[kGenCount] = {53, 54, 55, 58, 57, 67, 62, 64, 65, 59};

// Tuning by model byte (levels with SSE2 only).
constexpr uint32_t TuningForModel(uint32_t model) {
  // Models 4 to 6 give 0x09 and model 7 gives 0x10; a model of 13 or more gets no tuning.
  constexpr uint8_t kByModel[13] = {0, 0x02, 0, 0, 0x09, 0x09, 0x09, 0x10, 0x6D, 0x6D, 0x6D, 0, 0x6D};
  return model < 13 ? kByModel[model] : 0;
}

constexpr size_t kAuxInitialBytes = 3960;
// Flow-control buffers sized by the program.
constexpr X86AuxBuffer kFlowBuffers[] = {kAuxIfStack, kAuxLoopStack, kAuxPendingCalls, kAuxFunctionTable,
                                         kAuxFlowScratch};

}  // namespace

int svpCapabilityLevel(X86EmitContext* ctx, const SvpAllocCallbacks* callbacks, uint32_t features, uint32_t model,
                       const SvpRegisterLayout* layout) {
  if (!ctx || !callbacks) return 2;
  ctx->flags = 0;
  uint32_t level = 0;
  for (const LevelRow& row : kLevels) {
    if (!(features & row.feature)) continue;
    // A set bit without its prerequisites is refused outright instead of falling through to a
    // lower row.
    if ((features & row.required) != row.required) return 2;
    level = row.level;
    break;
  }
  if (level == 0) return 2;
  std::copy(std::begin(kGenericOps), std::end(kGenericOps), ctx->genericOps);
  level += kX86LevelAccepted;
  if (features & kX86Feature64) {
    level += kX86Level64;
    if (!(level & kX86LevelSse2)) return 2;
  }
  ctx->flags = level;
  ctx->layout = layout;
  ctx->callbacks = callbacks;
  ctx->model = model & 0xFF;
  // A non-zero second byte of the model overrides the table: 0x0905 gives tuning 9 directly, while
  // 7 is looked up and gives 0x10.
  if (!(level & kX86LevelSse2))
    ctx->tuning = 0;
  else if ((model >> 8) != 0)
    ctx->tuning = model >> 8;
  else
    ctx->tuning = TuningForModel(model & 0xFF);
  if (ctx->tuning & kX86TunePshufd) ctx->genericOps[kGenShuffle] = kX86OpPshufd;
  // X86ComputeBlockList receives only the block list and reaches the records through this pointer.
  ctx->blockList.context = ctx;
  SvpBuffer::Init(&ctx->blockList.positions, callbacks, 0);
  // Every buffer is initialised before the first one is reserved, so after a failed reservation
  // X86ReleaseContext finds them all in a defined state.
  for (SvpBuffer& b : ctx->aux) SvpBuffer::Init(&b, callbacks, 0);
  for (SvpBuffer& b : ctx->aux)
    if (SvpBufferReserve(&b, kAuxInitialBytes) != 0) return 3;
  ctx->error = 1;
  return 0;
}

void X86ReleaseContext(X86EmitContext* ctx) {
  if (!ctx) return;
  SvpBufferRelease(&ctx->blockList.positions);
  for (SvpBuffer& b : ctx->aux) SvpBufferRelease(&b);
  ctx->error = 1;
}

int X86BeginProgram(X86EmitContext* ctx, SvpBuffer* list, uint32_t decodedCount, const void* declarations,
                    uint32_t declarationCount, const SvpBuffer* indexedRecords, const uint32_t* hotSources,
                    uint32_t hotSourceCount) {
  // Stays 1 on the early returns below, so a program that could not be opened is not encoded.
  ctx->error = 1;
  ctx->list = list;
  if (!list || !list->data) return 3;
  // Eight bytes for every four decoded units, rounded down: a count of 10 reserves 16 bytes.
  const size_t m = size_t(decodedCount / 4) * 8;
  for (X86AuxBuffer b : kFlowBuffers) {
    if (SvpBufferReserve(&ctx->aux[b], m) != 0) return 3;
    ctx->aux[b].length = 0;
  }
  list->length = 0;
  ctx->recordCount = 0;
  ctx->declarations = declarations;
  ctx->declarationCount = declarationCount;
  ctx->indexedRecords = indexedRecords ? indexedRecords->data : nullptr;
  ctx->indexedRecordRows = indexedRecords ? uint32_t(indexedRecords->length / 16) : 0;
  ctx->hotSources = hotSources;
  ctx->hotSourceCount = hotSourceCount;
  ctx->error = 0;
  return 0;
}

// A block starts at 0, after each barrier record and at each bound branch target. With ten records
// whose only barrier is a branch at 6 back to 2, the starts are 0, 2, 7 and the closing 10, and
// the loop runs from 2 to 6.
int X86ComputeBlockList(X86BlockList* blockList) {
  X86EmitContext* ctx = blockList->context;
  const uint32_t c = uint32_t(X86RecordCount(ctx->list));
  const X86Inst* r = X86Records(ctx->list);
  const std::vector<uint32_t> position = X86NumberPositions(ctx);
  auto targetOf = [&](const X86Inst& rec) -> uint32_t {
    // An unbound branch has no target yet, and its low half must not be read as a record number.
    if ((uint32_t(rec.src.reg) >> 16) & kX86BranchUnbound) return kX86NoPosition;
    const uint32_t number = uint32_t(rec.src.reg) & 0xFFFF;
    return number < position.size() ? position[number] : kX86NoPosition;
  };
  std::vector<uint32_t> starts{0};
  for (uint32_t i = 0; i < c; ++i) {
    const X86OpcodeRow& row = X86Row(r[i].op);
    if (!(row.implicitWrites & kX86ImpBarrier)) continue;
    starts.push_back(i + 1);
    if (row.Has(kX86AttrBranch)) {
      const uint32_t t = targetOf(r[i]);
      if (t != kX86NoPosition) starts.push_back(t);
    }
  }
  std::sort(starts.begin(), starts.end());
  starts.push_back(c);
  // Removes repeats, such as a target that directly follows a barrier, or a barrier in the last
  // record, whose successor equals the count. An empty list leaves the single entry 0.
  starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
  SvpBuffer& out = blockList->positions;
  if (SvpBufferReserve(&out, starts.size() * 4) != 0) return 3;
  std::copy(starts.begin(), starts.end(), reinterpret_cast<uint32_t*>(out.data));
  out.length = starts.size() * 4;

  blockList->lastPosition = c ? c - 1 : 0;
  // A main exit record of 0 means none is set; the last position then stays at the final record.
  if (ctx->mainExitRecord != 0 && ctx->mainExitRecord < position.size() &&
      position[ctx->mainExitRecord] != kX86NoPosition)
    blockList->lastPosition = position[ctx->mainExitRecord];
  blockList->loopStart = 0;
  blockList->loopEnd = 0;
  // Searching from the end finds the last backward branch. Record 0 cannot jump backwards, and
  // stopping at 1 keeps the unsigned counter from wrapping.
  for (uint32_t i = c ? c - 1 : 0; i >= 1; --i) {
    if (!X86Row(r[i].op).Has(kX86AttrBranch)) continue;
    const uint32_t t = targetOf(r[i]);
    if (t != kX86NoPosition && t < i) {
      blockList->loopEnd = i;
      blockList->loopStart = t;
      break;
    }
  }
  return 0;
}

}  // namespace orv::svp
