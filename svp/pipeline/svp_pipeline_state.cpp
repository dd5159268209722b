/*
 * Builds and frees the state that one pipeline's interpreter or generated code runs on. Set-up
 * copies the limits, picks batch sizes, makes the buffers empty, lays out worker memory, then
 * gives the buffers their storage; a failure returns 3 and leaves the partial state for the
 * release function. A non-null interpreter selects interpretation and the generic stream
 * operations, otherwise the emitter's capability flags choose the table. The interpreter table is
 * wired up afterwards, because it takes the worker file's address and size from the state.
 */
#include "svp/pipeline/svp_pipeline_state.h"

#include <cstring>

#include "svp/pipeline/svp_register_file.h"
#include "svp/x86/x86_list.h"

namespace orv::svp {

namespace {

constexpr uint32_t kCountTable[7] = {0, 1, 2, 3, 5, 8, 8};
constexpr uint32_t kChunkDefault = 256, kChunkModel8 = 192;
constexpr uint32_t kBatchDefault = 0x8000, kBatchTunedModel8 = 2560, kBatchTuned = 512;
constexpr uint32_t kModel8 = 8;

// The three stream-operation tables are told apart by identity only.
struct StreamOpTable {
  SvpStreamTableKind kind;
};
constexpr StreamOpTable kStreamTables[3] = {{kSvpStreamsGeneric}, {kSvpStreamsSse}, {kSvpStreamsSse2}};

// Fills ten groups of four floats from byte 2944: groups 0 to 6 get 1.0 and groups 7 to 9 get 0.0.
// Group 7 starts at 2944 + 16 * 7 = 3056, which is kSvpBatchViewOffset.
void WriteBatchDefaults(uint8_t* batch) {
  const float one = 1.0f, zero = 0.0f;
  for (uint32_t g = 0; g < 10; ++g)
    for (uint32_t w = 0; w < 4; ++w) std::memcpy(batch + kSvpBatchClipScale + 16 * g + 4 * w, g < 7 ? &one : &zero, 4);
  std::memset(batch + kSvpBatchUserPlaneCount, 0, 4);
}

}  // namespace

// The kind is used as an unchecked index, so the enumerators and the rows of kStreamTables must
// keep the same order.
const void* svpStreamOpTable(SvpStreamTableKind kind) { return &kStreamTables[kind]; }

int svpCreateRegisterStorage(SvpPipelineState* s) {
  if (svpInitBuffer(&s->workerMemory, *s->callbacks) != 0) return 3;
  return svpLayoutWorkerMemory(s);
}

int svpSetUpPipelineState(SvpPipelineState* s, const int32_t limits[kSvpLimitCount], SvpClientCallbacks* callbacks,
                          X86EmitContext* emit, SvpInterpreterTable* interpreter, uint32_t flags,
                          const uint32_t* batch) {
  std::memcpy(s->limits, limits, sizeof s->limits);
  s->limits[kSvpLimitTemps] += 32;
  // A zero constant limit stays zero; 96 is stored as 97.
  if (s->limits[kSvpLimitConstants] != 0) s->limits[kSvpLimitConstants] += 1;
  s->callbacks = callbacks;
  s->interpreterTable = interpreter;
  s->emitContext = emit;
  s->flags = flags;
  s->interpretOnly = interpreter ? 1 : 0;
  std::memset(s->programWords, 0, sizeof s->programWords);
  s->groupSize = 4;
  s->groupShift = 4;
  s->registerStride = 64;
  s->workerCount = 1;
  if (batch) {
    s->batch = batch[0];
    const uint32_t model = emit ? emit->model : 0;
    // batch[2] packs two sizes, the low half for chunkSize and the high half for batchSizeB, and a
    // zero half selects a default: 0x02000000 gives batchSizeB 512 and a default chunkSize.
    s->chunkSize = batch[2] & 0xFFFF;
    if (s->chunkSize == 0) s->chunkSize = model == kModel8 ? kChunkModel8 : kChunkDefault;
    s->batchSizeB = batch[2] >> 16;
    if (s->batchSizeB == 0)
      s->batchSizeB = !(emit && (emit->tuning & kX86TuneBatchDefaults)) ? kBatchDefault
                      : model == kModel8                                 ? kBatchTunedModel8
                                                                          : kBatchTuned;
  } else {
    s->batch = 0;
    s->chunkSize = kChunkDefault;
    s->batchSizeB = kBatchDefault;
  }
  for (uint32_t w = 0; w < kSvpMaxWorkers; ++w) s->workerJobs[w] = {w, s};
  // Buffers are made empty first, so the release sees every one whatever fails.
  for (SvpBuffer& b : s->flagWordBuffers) svpInitEmptyBuffer(&b, *callbacks);
  for (SvpBuffer* b : {&s->workerMemory, &s->positionArray, &s->tailBuffer, &s->convertedIndices,
                       &s->internalBuffer, &s->codeBuffer})
    svpInitEmptyBuffer(b, *callbacks);
  if (svpCreateRegisterStorage(s) != 0) return 3;
  // Writes through workerBatch[0], so it has to follow the storage call above.
  WriteBatchDefaults(s->workerBatch[0]);
  for (uint32_t w = 0; w < s->workerCount; ++w)
    if (svpInitBuffer(&s->flagWordBuffers[w], *callbacks) != 0) return 3;
  for (SvpBuffer* b : {&s->positionArray, &s->tailBuffer, &s->convertedIndices, &s->internalBuffer})
    if (svpInitBuffer(b, *callbacks) != 0) return 3;
  s->countTable = kCountTable;
  std::memset(s->outputTables, 0, sizeof s->outputTables);
  for (SvpOutputRecordDesc& d : s->outputRecords) d = {};
  s->spareWords[0] = s->spareWords[1] = 0;
  const uint32_t level = emit ? emit->flags : 0;
  // SSE2 is tested before SSE, so an emitter with both flags gets the SSE2 table.
  s->streamOps = interpreter              ? svpStreamOpTable(kSvpStreamsGeneric)
                 : (level & kX86LevelSse2) ? svpStreamOpTable(kSvpStreamsSse2)
                 : (level & kX86LevelSse)  ? svpStreamOpTable(kSvpStreamsSse)
                                           : svpStreamOpTable(kSvpStreamsGeneric);
  for (int32_t& r : s->fixedRoutines) r = -1;
  return svpInitBuffer(&s->codeBuffer, *callbacks, kSvpAllocExecutable) != 0 ? 3 : 0;
}

void svpReleasePipelineState(SvpPipelineState* s) {
  for (uint32_t w = 0; w < s->workerCount && w < kSvpMaxWorkers; ++w) svpReleaseBuffer(&s->flagWordBuffers[w]);
  for (SvpBuffer* b : {&s->positionArray, &s->tailBuffer, &s->convertedIndices, &s->internalBuffer,
                       &s->codeBuffer, &s->workerMemory})
    svpReleaseBuffer(b);
  for (int32_t& r : s->fixedRoutines) r = -1;
  for (uint32_t w = 0; w < kSvpMaxWorkers; ++w) s->workerFiles[w] = s->workerBatch[w] = nullptr;
}

bool svpDecodeIlInstruction(const SvpInterpState&, const uint32_t*, uint32_t, SvpDecodedInst*) { return false; }

int svpInstallInterpreterOps(SvpInterpreterTable* table, SvpPipelineState* s) {
  table->pipeline = s;
  table->state.handlers = kSvpInterpHandlers;
  table->converters = kSvpVertexRoutines;
  table->state.decode = svpDecodeIlInstruction;
  table->state.layout = &s->layout;
  // The address and size are copies. If worker memory is laid out again, they go stale until this
  // function runs again.
  table->state.registers = s->workerFiles[0];
  table->state.registerBytes = size_t(s->workerFileBytes);
  SvpInterpResetFlow(table->state);
  return 0;
}

uint32_t svpFlushDenormalSource(const SvpPipelineState* s, const SvpDecodedInst* inst, uint32_t value) {
  constexpr uint32_t kIntegerFirst = 142, kIntegerLast = 169;
  if (!(s->flags & kSvpOptExactSpecials) || !inst) return value;
  const uint32_t op = SvpOpcode(*inst);
  // Integer and move opcodes carry raw bit patterns, where 0x00000001 can be the integer 1;
  // flushing would turn it into 0.
  if ((op >= kIntegerFirst && op <= kIntegerLast) || SvpIsMoveOpcode(op)) return value;
  // Exponent bits zero with a non-zero mantissa: 0x80000001 returns 0x80000000, while 0x80000000
  // itself is no denormal and passes unchanged.
  const bool denormal = (value & 0x7F800000) == 0 && (value & 0x007FFFFF) != 0;
  return denormal ? value & 0x80000000 : value;
}

}  // namespace orv::svp
