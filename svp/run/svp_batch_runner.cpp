/*
 * Runs one vertex batch: it turns the run's streams into read pointers, checks sizes and hands
 * groups of lanes to the interpreter, to generated code or to a conversion routine.
 * svpRunVertexBatch picks the path from the pipeline state. Each path runs all groups but the last
 * straight from the streams, then the last one apart on zero-padded copies of its elements or
 * indices. Scratch buffers live in the pipeline and are reused, so results last only until a later
 * batch rewrites them.
 */
#include "svp/run/svp_batch_runner.h"

#include <algorithm>
#include <cstring>

#include "svp/program/svp_decode.h"
#include "svp/run/native_call.h"
#include "svp/x86/x86_inst.h"

namespace orv::svp {
namespace {

constexpr uint32_t kLanes = kSvpLanes;
constexpr uint32_t kNoClip = 0xFFFFFFFFu;
// Conversion lists: at most six vertices a primitive, at most six indices
// apart (a list's primitives follow each other).
constexpr uint32_t kMaxPerPrimitive = 6, kMaxAdvance = 6;

// Works for steps that are no power of two as well: 5 in steps of 4 gives (5 + 3) / 4 * 4 = 8,
// while 8 and 0 stay as they are.
size_t RoundUp(size_t v, size_t step) { return (v + step - 1) / step * step; }

// Contents are not kept: the tail and flag-word buffers are rewritten whole.
int GrowScratch(SvpBuffer* buffer, const SvpAllocCallbacks& alloc, size_t bytes) {
  if (buffer->data && buffer->capacity >= bytes) return 0;
  if (buffer->data) SvpFreeAligned(*buffer->allocator, buffer->data);
  buffer->allocator = &alloc;
  buffer->length = 0;
  buffer->capacity = 0;
  buffer->data = static_cast<uint8_t*>(SvpAllocAligned(alloc, RoundUp(bytes, kSvpGrowStep), 64));
  // Data is null and capacity 0 at this point, so the next call simply tries again.
  if (!buffer->data) return 3;
  buffer->capacity = RoundUp(bytes, kSvpGrowStep);
  return 0;
}

// Where one input stream is read from for the batch.
struct Slot {
  const uint8_t* pointer = nullptr;
  uint32_t stride = 0;
  size_t bytes = 0;  // readable from pointer
  // Set when pointer is the batch's own default vertex, which has its padding built in and needs
  // neither a size check nor a tail copy.
  bool fromDefault = false;
};

// `kind` is the run's, or its tail kind for the last group.
struct Batch {
  SvpBatchRun& run;
  SvpPipelineState& pipeline;
  const SvpDrawKind& kind;
  const SvpKindImage& image;
  Slot slots[kSvpStreamCount];
  // Slots may point into this array, so a Batch must stay where it was built once SetUpInputs has
  // run.
  uint8_t defaultVertex[kSvpDefaultVertexBytes + kSvpTailPadBytes] = {};
  const uint8_t* indices = nullptr;  // conversion batches: the call's first primitive
};

// Read pointers and strides at the batch's first vertex.
int SetUpInputs(Batch& b) {
  const SvpBatchRun& run = b.run;
  for (uint32_t n = 0; n < kSvpStreamCount; ++n) {
    const SvpRunInput& in = run.inputs[n];
    Slot& slot = b.slots[n];
    slot = Slot{};
    if (!in.base) continue;
    // A constant stream ignores offset and first vertex, and its stride stays 0.
    if (in.constant) {
      slot.pointer = in.base;
      slot.bytes = in.bytes;
      continue;
    }
    slot.stride = (run.stageFlags & kSvpStageInputStrideZero) ? 0 : in.stride;
    // The stream's own stride is used even when the stage flag zeroes the slot's, so such a batch
    // repeats the element of firstVertex.
    const uint64_t start = uint64_t{in.stride} * run.firstVertex + in.offset;
    // A start past the end is clamped: stride 12, first vertex 10 and offset 4 give 124, so a
    // 100-byte stream yields base + 100 with 0 bytes readable.
    slot.pointer = in.base + std::min<uint64_t>(start, in.bytes);
    slot.bytes = start < in.bytes ? in.bytes - size_t(start) : 0;
  }
  for (uint32_t n = 0; n < kSvpStreamCount; ++n) {
    const uint32_t size = b.kind.elementBytes[n];
    Slot& slot = b.slots[n];
    if (size == 0 || (slot.pointer && (slot.stride == 0 || slot.stride >= size))) continue;
    if (size > kSvpDefaultVertexBytes) return 2;
    slot = Slot{b.defaultVertex, 0, sizeof b.defaultVertex, true};
  }
  return 0;
}

// The last group reads copies: r elements of each stream the kind reads,
// 16 zero bytes after them, each copy starting stride x lanes (rounded up to
// 16) or its own extent further on, whichever is more.
int SetUpTail(Batch& b, uint32_t first, uint32_t remaining, Slot tail[kSvpStreamCount]) {
  // remaining must be at least 1, since remaining - 1 is unsigned; callers skip empty batches.
  // Sizes are summed first so that one allocation serves all streams and no copy moves.
  size_t extents[kSvpStreamCount] = {}, copies[kSvpStreamCount] = {};
  size_t total = 0;
  for (uint32_t n = 0; n < kSvpStreamCount; ++n) {
    const Slot& slot = b.slots[n];
    const uint32_t size = b.kind.elementBytes[n];
    tail[n] = slot;
    if (!slot.pointer || size == 0 || slot.fromDefault) continue;
    // The last element counts with its size, not the stride, because the stream may end right
    // behind it: two vertices of stride 32 and size 12 copy 32 + 12 = 44 bytes.
    copies[n] = slot.stride ? size_t{remaining - 1} * slot.stride + size : size;
    // All lanes are fetched even when fewer vertices remain, hence stride x lanes: the 44 bytes
    // above get max(128, 64) = 128. With stride 0 and size 16 the second term wins with 32.
    extents[n] = std::max(RoundUp(size_t{slot.stride} * kLanes, 16), RoundUp(copies[n] + kSvpTailPadBytes, 16));
    total += extents[n];
  }
  if (total == 0) return 0;
  SvpBuffer& buffer = b.pipeline.tailBuffer;
  if (int s = GrowScratch(&buffer, b.pipeline.callbacks->alloc, total); s != 0) return s;
  // Clearing first supplies the padding, the lanes past the remaining vertices and whatever a
  // short stream lacks.
  std::memset(buffer.data, 0, total);
  buffer.length = total;
  size_t at = 0;
  for (uint32_t n = 0; n < kSvpStreamCount; ++n) {
    if (!extents[n]) continue;
    const Slot& slot = b.slots[n];
    const uint64_t skip = uint64_t{slot.stride} * first;
    if (skip < slot.bytes) std::memcpy(buffer.data + at, slot.pointer + skip, std::min<size_t>(copies[n], slot.bytes - size_t(skip)));
    tail[n] = Slot{buffer.data + at, slot.stride, extents[n], false};
    at += extents[n];
  }
  return 0;
}

// A bit stays in clipAnd only when every vertex has it and reaches clipOr when one does: words 3
// and 1 leave 1 and 3.
void FoldClip(SvpBatchRun& run, const uint32_t* words, uint32_t count) {
  for (uint32_t k = 0; k < count; ++k) {
    run.clipAnd &= words[k];
    run.clipOr |= words[k];
  }
}

// ---- Interpreted groups ------------------------------------------------------
struct Interpreted {
  SvpInterpState& state;
  const SvpInterpreterTable& table;
  SvpRunProgram program;
  SvpStreamTable streams;
};

// vertex counts from the batch's first vertex. A start beyond the end gives an empty entry, so no
// pointer is formed past a buffer; a start exactly at the end keeps its pointer with 0 bytes.
void PointGroup(Batch& b, SvpStreamTable& t, const Slot slots[kSvpStreamCount], uint32_t vertex,
                uint32_t* flagWords) {
  for (uint32_t n = 0; n < kSvpStreamCount; ++n) {
    const Slot& s = slots[n];
    const uint64_t skip = uint64_t{s.stride} * vertex;
    t.inputs[n] = s.pointer && skip <= s.bytes ? SvpInputStream{s.pointer + skip, s.stride, s.bytes - size_t(skip)}
                                               : SvpInputStream{};
    const SvpRunOutput& o = b.run.outputs[n];
    const uint64_t start = uint64_t{o.offset} + uint64_t{o.stride} * vertex;
    t.outputs[n] = o.base && start <= o.bytes ? SvpOutputBuffer{o.base + start, o.stride, o.bytes - size_t(start)}
                                              : SvpOutputBuffer{};
  }
  t.outcodes = flagWords + vertex;
}

// Converters bring the inputs into the shared state, the walk runs the program on it, and writers
// store the outputs. A failed walk returns before any writer runs.
int RunInterpretedGroup(Batch& b, Interpreted& in) {
  SvpInterpState& s = in.state;
  SvpInterpResetFlow(s);
  const SvpDrawKind& kind = b.kind;
  for (uint32_t i = 0; i < kind.inputCount; ++i) {
    const uint32_t code = kind.inputs[i].formatWord & kSvpFormatCodeMask;
    if (code < kSvpVertexRoutineCount && in.table.converters[code].convert)
      in.table.converters[code].convert(s, kind.inputs[i]);
  }
  if (svpWalkGroup(s, in.program, b.run.groupBudget) != 0) return 1;
  const auto* outputs = reinterpret_cast<const SvpOutputElement*>(b.image.sections[kSvpSectionElements]);
  for (uint32_t i = 0; outputs && i < b.image.elementCount; ++i) {
    const uint32_t entry = kSvpWriterBase + outputs[i].kind;
    if (entry < kSvpVertexRoutineCount && in.table.converters[entry].write)
      in.table.converters[entry].write(s, outputs[i]);
  }
  return 0;
}

int RunInterpreted(Batch& b, uint32_t* flagWords) {
  SvpInterpreterTable* table = b.pipeline.interpreterTable;
  if (!table || !b.image.sections[kSvpSectionDecoded] || !b.image.sections[kSvpSectionTokenLengths]) return 2;
  const auto* lengths = reinterpret_cast<const uint32_t*>(b.image.sections[kSvpSectionTokenLengths]);
  uint64_t tokenCount = 0;
  // Summed in 64 bits so that the limit check sees the true total before it is narrowed for
  // svpBuildRunProgram.
  for (uint32_t i = 0; i < b.image.instructionCount; ++i) tokenCount += lengths[i];
  if (tokenCount > UINT32_MAX) return 1;
  svpBindInterpreterDecode(table);
  Interpreted in{table->state, *table, {}, {}};
  in.streams.userPlaneCount = std::min(b.run.userPlaneCount, kSvpMaxUserPlanes);
  std::memcpy(in.streams.userPlanes, b.run.userPlanes, sizeof in.streams.userPlanes);
  if (int s = svpBuildRunProgram(*b.pipeline.callbacks,
                                 reinterpret_cast<const uint32_t*>(b.image.sections[kSvpSectionDecoded]),
                                 uint32_t(tokenCount), lengths, b.image.instructionCount, nullptr, 0, &in.program);
      s != 0)
    return s;
  // in.streams is local, so the state's pointer must be put back. No path from here on returns
  // early, which also guarantees that the program is released.
  SvpStreamTable* savedStreams = in.state.streams;
  in.state.streams = &in.streams;
  // With 8 vertices remaining is 0 and stands for a full last group starting at 4; with 6 that
  // group starts at 4 too and remaining is 2.
  const uint32_t count = b.run.vertexCount, whole = count / kLanes * kLanes, remaining = count - whole;
  int status = 0;
  // Every group but the last reads the streams; the last reads the tail.
  const uint32_t lastGroup = count ? (count - 1) / kLanes * kLanes : 0;
  for (uint32_t v = 0; v < lastGroup && status == 0; v += kLanes) {
    PointGroup(b, in.streams, b.slots, v, flagWords);
    status = RunInterpretedGroup(b, in);
  }
  if (status == 0 && count) {
    Slot tail[kSvpStreamCount];
    status = SetUpTail(b, lastGroup, remaining ? remaining : kLanes, tail);
    if (status == 0) {
      PointGroup(b, in.streams, b.slots, lastGroup, flagWords);
      for (uint32_t n = 0; n < kSvpStreamCount; ++n)
        in.streams.inputs[n] = tail[n].pointer ? SvpInputStream{tail[n].pointer, tail[n].stride, tail[n].bytes}
                                               : SvpInputStream{};
      status = RunInterpretedGroup(b, in);
    }
  }
  in.state.streams = savedStreams;
  svpReleaseRunProgram(&in.program);
  return status;
}

// ---- Generated code ------------------------------------------------------------
template <typename T>
void Put(uint8_t* state, uint32_t offset, T value) {
  std::memcpy(state + offset, &value, sizeof value);
}

void WriteInputs(uint8_t* state, const Slot slots[kSvpStreamCount]) {
  for (uint32_t n = 0; n < kSvpStreamCount; ++n) {
    const Slot& s = slots[n];
    Put<uint64_t>(state, kSvpBatchInputPointers + 8 * n, reinterpret_cast<uintptr_t>(s.pointer));
    Put<uint32_t>(state, kSvpBatchInputStrides + 4 * n, s.stride);
    Put<uint32_t>(state, kSvpBatchGroupStrides + 4 * n, s.stride * kLanes);
  }
}

// Inputs from the slots as they stand; outputs and flag words from `vertex` on.
int CallGenerated(Batch& b, const Slot slots[kSvpStreamCount], uint32_t vertex, uint32_t count,
                  uint32_t* flagWords) {
  SvpPipelineState& p = b.pipeline;
  uint8_t* state = p.workerBatch[0];
  WriteInputs(state, slots);
  for (uint32_t q = 0; q < kSvpStreamCount; ++q) {
    const SvpRunOutput& o = b.run.outputs[q];
    // Only the outputs move on by vertex; the input slots are already placed, since the last
    // group's point at the start of its tail copies.
    Put<uint64_t>(state, kSvpBatchOutputPointers + 8 * q,
                  o.base ? reinterpret_cast<uintptr_t>(o.base) + o.offset + uint64_t{o.stride} * vertex : 0);
    Put<uint32_t>(state, kSvpBatchOutputStrides + 4 * q, o.stride);
  }
  Put<uint64_t>(state, kSvpBatchFlagWords, reinterpret_cast<uintptr_t>(flagWords + vertex));
  const bool keep = (p.batchFlags & kSvpBatchKeepPositions) != 0;
  // A position takes 16 bytes, so a group of four steps by 64 and vertex 8 starts at byte 128.
  // With a step of 0 every group writes the same 64 bytes.
  const uint32_t step = keep && !(b.run.stageFlags & kSvpStageNoAdvance) ? 16 * kLanes : 0;
  Put<uint64_t>(state, kSvpBatchPositions,
                reinterpret_cast<uintptr_t>(p.positionArray.data + (step ? 16 * uint64_t{vertex} : 0)));
  Put<uint32_t>(state, kSvpBatchPositionStep, step);
  // Draw flag 5 asks the position code to project.
  Put<uint32_t>(state, kSvpBatchFlags, p.batchFlags | ((p.draw.drawFlags & 0x20) ? 0x10 : 0));
  const int32_t routine = b.kind.fetchRoutine;
  const bool hasRoutine = routine >= 0 && p.codeBuffer.data && size_t(routine) < p.codeBuffer.length;
  Put<uint64_t>(state, kSvpBatchFetchRoutine, hasRoutine ? reinterpret_cast<uintptr_t>(p.codeBuffer.data + routine) : 0);
  if (p.batchMode >= kSvpConversionMode) {
    Put<uint64_t>(state, kSvpBatchIndexPointer, reinterpret_cast<uintptr_t>(b.indices));
    Put<uint32_t>(state, kSvpBatchIndexSpan, b.run.indexSpan);
    Put<uint32_t>(state, kSvpBatchIndexBase, b.run.indexBase);
  }
  // Each call's lane clip words start afresh, so a batch never folds an
  // earlier batch's.
  for (uint32_t k = 0; k < kLanes; ++k) {
    Put<uint32_t>(state, kSvpBatchClipAnd + 4 * k, kNoClip);
    Put<uint32_t>(state, kSvpBatchClipOr + 4 * k, 0);
  }
  // Without an emit context the code counts as 32-bit, which svpCallBatchEntry refuses on a 64-bit
  // host.
  const bool is64 = p.emitContext && (p.emitContext->flags & kX86Level64);
  return svpCallBatchEntry(b.image.sections[kSvpSectionCode], is64 ? kSvpCode64 : kSvpCode32, p.workerFiles[0],
                           count, state);
}

// lanes must cover only those holding a vertex of the batch: the words of a padded lane could
// clear bits in clipAnd or add some to clipOr.
void FoldLaneClip(SvpBatchRun& run, const uint8_t* state, uint32_t lanes) {
  for (uint32_t k = 0; k < lanes; ++k) {
    uint32_t a, o;
    std::memcpy(&a, state + kSvpBatchClipAnd + 4 * k, 4);
    std::memcpy(&o, state + kSvpBatchClipOr + 4 * k, 4);
    run.clipAnd &= a;
    run.clipOr |= o;
  }
}

// Generated code reads and writes without bounds: every element of the
// batch must lie inside its stream, every output group inside its buffer.
bool InputsHoldTheBatch(const Batch& b, uint32_t count) {
  for (uint32_t n = 0; n < kSvpStreamCount && count; ++n) {
    const Slot& slot = b.slots[n];
    const uint32_t size = b.kind.elementBytes[n];
    if (!size || !slot.pointer || slot.fromDefault) continue;
    // 5 vertices of stride 12 and size 12 need 4 * 12 + 12 = 60 bytes; with stride 0 one element
    // is enough.
    if (uint64_t{slot.stride} * (count - 1) + size > slot.bytes) return false;
  }
  return true;
}

bool StreamsHoldTheBatch(const Batch& b, uint32_t count) {
  if (count == 0) return true;
  if (!InputsHoldTheBatch(b, count)) return false;
  // Whole groups are stored, so 5 vertices at stride 16 need 8 * 16 = 128 bytes past the offset.
  const uint64_t groups = RoundUp(count, kLanes);
  for (const SvpRunOutput& o : b.run.outputs)
    if (o.base && uint64_t{o.offset} + uint64_t{o.stride} * groups > o.bytes) return false;
  return true;
}

bool HasCode(const SvpDrawKind* kind) {
  return kind && kind->image && kind->image->sections[kSvpSectionCode] && kind->image->codeSize != 0;
}

// After the checks come at most two calls, one for all groups but the last and one for the last.
// Clip words are folded after each, because the next call resets them.
int RunGenerated(Batch& b, uint32_t* flagWords) {
  SvpPipelineState& p = b.pipeline;
  if (!p.workerBatch[0] || !p.workerFiles[0]) return 2;
  // The attribute pass leaves the last partial group to the position pass.
  const bool wholeGroups = (p.batchFlags & kSvpRunPositionStream) != 0;
  // 7 vertices become 4 for the attribute pass, and 3 become 0, which returns without a call.
  const uint32_t count = wholeGroups ? b.run.vertexCount / kLanes * kLanes : b.run.vertexCount;
  // No linear area is laid out: generated kinds must write straight to the
  // streams, else every group would write the first group's vertices.
  if (!(p.outputFlags & kSvpOutputDirect)) return 2;
  if (!StreamsHoldTheBatch(b, count)) return 2;
  const uint32_t lastGroup = count ? (count - 1) / kLanes * kLanes : 0;
  const uint32_t remaining = count - lastGroup;
  // A partial last group under kSvpRunTailWholeKind runs kind 0's code on
  // kind 0's inputs.
  const SvpDrawKind* tailKind = &b.kind;
  // A full last group has remaining 4, not 0, and 4 % 4 == 0 keeps it on the batch's own kind.
  if ((p.batchFlags & kSvpRunTailWholeKind) && remaining % kLanes && b.run.tailKind) {
    tailKind = b.run.tailKind;
    if (!HasCode(tailKind)) return 2;
  }
  // t has slots of its own because the tail kind may read other streams or larger elements than
  // the batch's kind.
  Batch t{b.run, p, *tailKind, *tailKind->image, {}, {}};
  if (int s = SetUpInputs(t); s != 0) return s;
  if (tailKind != &b.kind && !StreamsHoldTheBatch(t, count)) return 2;
  // Room for every group's positions, or for one group's; the attribute
  // pass reads what the position pass wrote, so it never regrows them.
  const size_t positions = (p.batchFlags & kSvpBatchKeepPositions) ? RoundUp(size_t{count} + kLanes, kLanes) * 16 : 16 * kLanes;
  // Keeping positions takes the batch's groups plus a spare one: 5 vertices give RoundUp(9, 4) =
  // 12 positions, 192 bytes.
  if (p.positionArray.capacity < positions) {
    if (p.batchMode == kSvpDeferredAttributeMode) return 2;
    if (int s = GrowScratch(&p.positionArray, p.callbacks->alloc, positions); s != 0) return s;
  }
  if (lastGroup) {
    if (int s = CallGenerated(b, b.slots, 0, lastGroup, flagWords); s != 0) return s;
    FoldLaneClip(b.run, p.workerBatch[0], kLanes);
  }
  if (!count) return 0;
  Slot tail[kSvpStreamCount];
  if (int s = SetUpTail(t, lastGroup, remaining, tail); s != 0) return s;
  // The count is a full group even when fewer vertices remain; this is why StreamsHoldTheBatch
  // rounds the outputs up.
  if (int s = CallGenerated(t, tail, lastGroup, kLanes, flagWords); s != 0) return s;
  FoldLaneClip(b.run, p.workerBatch[0], remaining);
  return 0;
}

// ---- Conversion batches ----------------------------------------------------------
// The internal buffer as the outputs: each stream at its first output
// entry, every stream with the vertex size as stride.
int SetUpInternalOutputs(SvpBatchRun& run, SvpPipelineState& p, const SvpKindImage& image) {
  const auto* entries = reinterpret_cast<const SvpIoEntry*>(image.sections[kSvpSectionOutputs]);
  const uint32_t vertexBytes = 4 * image.outputCount;
  if (!entries || vertexBytes == 0) return 2;
  // Whole groups, and one vertex more: a stream's outputs start 4i bytes in.
  const uint64_t bytes = (RoundUp(std::max(run.vertexCount, 1u), kLanes) + 1) * uint64_t{vertexBytes};
  // 5 vertices with 6 output entries take (8 + 1) * 24 = 216 bytes.
  if (bytes > kSvpMaxInternalBytes) return 3;
  if (int s = GrowScratch(&p.internalBuffer, p.callbacks->alloc, bytes); s != 0) return s;
  std::memset(p.internalBuffer.data, 0, size_t(bytes));
  // RunConversion divides this length by internalVertexBytes to learn how many vertices it may
  // index, so both are set together.
  p.internalBuffer.length = size_t(bytes);
  p.internalVertexBytes = vertexBytes;
  // The caller's outputs are not put back after the batch.
  for (SvpRunOutput& o : run.outputs) o = SvpRunOutput{};
  uint32_t previous = kSvpStreamCount;
  for (uint32_t i = 0; i < image.outputCount; ++i) {
    // The top byte of first is the stream. Entries of one stream must be adjacent: streams 0, 0,
    // 1, 1 get offsets 0 and 8, and a stream coming up again later would have its offset replaced.
    const uint32_t stream = entries[i].first >> 24;
    if (stream == previous) continue;
    previous = stream;
    if (stream < kSvpStreamCount) run.outputs[stream] = {p.internalBuffer.data, vertexBytes, 4 * i, size_t(bytes)};
  }
  return 0;
}

int RunConversion(SvpBatchRun& run, SvpPipelineState& p, uint32_t* flagWords) {
  const SvpKindImage& image = *run.kind->image;
  // 0 and 1 are lists with 2-byte and 4-byte indices, 2 and 3 strips; a routine offset of 0 means
  // the image has none.
  const uint32_t variant = (run.strip ? 2 : 0) + (run.indexSize == 4 ? 1 : 0);
  const uint32_t routine = image.inputAssembly[variant];
  if (p.interpretOnly || routine == 0 || routine >= p.codeBuffer.length || !run.indices) return 2;
  if (!p.workerBatch[0] || !p.workerFiles[0] || !(p.outputFlags & kSvpOutputDirect)) return 2;
  if (run.indexSize != 2 && run.indexSize != 4) return 2;
  // These limits size the stack copy of the last group's indices below; larger values would
  // overrun it.
  if (run.advance > kMaxAdvance || run.perPrimitive > kMaxPerPrimitive) return 2;
  // Input stream 0 is the internal buffer, read by index: no element of it
  // is copied for the last group.
  const uint32_t stride = p.internalVertexBytes;
  // Index indexSpan itself may be read, so span + 1 whole vertices must fit: 216 bytes at stride
  // 24 hold 9 and admit a span of 8. Testing stride first avoids dividing by 0.
  if (stride == 0 || uint64_t{run.indexSpan} + 1 > p.internalBuffer.length / stride) return 2;
  const uint32_t count = run.vertexCount;
  // 5 triangles need 4 * 3 + 3 = 15 indices as a list with advance 3, and 4 * 1 + 3 = 7 as a strip
  // with advance 1.
  const uint64_t listed = count ? uint64_t{count - 1} * run.advance + run.perPrimitive : 0;
  if (listed > run.indexCount) return 2;
  // elementBytes stays 0 in this temporary kind, so StreamsHoldTheBatch looks only at the outputs;
  // the span check above covers the input.
  SvpDrawKind assembly;
  assembly.image = &image;
  assembly.fetchRoutine = int32_t(routine);
  Batch b{run, p, assembly, image, {}, {}};
  b.slots[0] = Slot{p.internalBuffer.data, (run.stageFlags & kSvpStageInputStrideZero) ? 0 : stride,
                    p.internalBuffer.length, false};
  if (!StreamsHoldTheBatch(b, count)) return 2;
  if (p.positionArray.capacity < 16 * kLanes)
    if (int s = GrowScratch(&p.positionArray, p.callbacks->alloc, 16 * kLanes); s != 0) return s;
  const auto* list = static_cast<const uint8_t*>(run.indices);
  const uint32_t lastGroup = count ? (count - 1) / kLanes * kLanes : 0;
  if (lastGroup) {
    b.indices = list;
    if (int s = CallGenerated(b, b.slots, 0, lastGroup, flagWords); s != 0) return s;
    FoldLaneClip(run, p.workerBatch[0], kLanes);
  }
  if (!count) return 0;
  // The last group's lanes past the list read index 0.
  const uint32_t remaining = count - lastGroup;
  // With four lanes this is (3 * 6 + 6) * 4 = 96 bytes, the most one group can span.
  uint8_t copy[((kLanes - 1) * kMaxAdvance + kMaxPerPrimitive) * 4] = {};
  const uint64_t from = uint64_t{lastGroup} * run.advance;
  const uint64_t take = uint64_t{remaining - 1} * run.advance + run.perPrimitive;
  std::memcpy(copy, list + from * run.indexSize, size_t(take * run.indexSize));
  b.indices = copy;
  if (int s = CallGenerated(b, b.slots, lastGroup, kLanes, flagWords); s != 0) return s;
  FoldLaneClip(run, p.workerBatch[0], remaining);
  return 0;
}

}  // namespace

void svpBindInterpreterDecode(SvpInterpreterTable* table) {
  if (table) table->state.decode = svpDecodeForInterpreter;
}

// On failure flagWords stays null, but clipAnd and clipOr may already hold bits of groups that
// ran, so they count only after a 0.
int svpRunVertexBatch(SvpBatchRun* run) {
  if (!run || !run->pipeline || !run->kind || !run->kind->image || !run->pipeline->callbacks) return 2;
  SvpPipelineState& p = *run->pipeline;
  const SvpKindImage& image = *run->kind->image;
  if (!p.interpretOnly && (!image.sections[kSvpSectionCode] || image.codeSize == 0)) return 2;
  run->clipAnd = kNoClip;
  run->clipOr = 0;
  run->flagWords = nullptr;
  Batch b{*run, p, *run->kind, image, {}, {}};
  const bool conversion = p.batchMode >= kSvpConversionMode;
  if (!conversion)
    if (int s = SetUpInputs(b); s != 0) return s;
  // Generated code would read past short streams: refused before the
  // internal buffer grows for them.
  if (p.batchFlags & kSvpRunInternalOutputs) {
    if (!p.interpretOnly && !InputsHoldTheBatch(b, run->vertexCount)) return 2;
    if (int s = SetUpInternalOutputs(*run, p, image); s != 0) return s;
  }
  // The 16 extra bytes cover the unused lanes of a partial group: 5 vertices get 9 words, and
  // their two groups span 8.
  const size_t flagBytes = size_t{run->vertexCount} * 4 + 16;
  // Generated attribute code reads the flag words the position pass marked.
  const bool keepFlags = !p.interpretOnly && p.batchMode == kSvpDeferredAttributeMode;
  SvpBuffer& flagBuffer = p.flagWordBuffers[0];
  if (keepFlags && (!flagBuffer.data || flagBuffer.capacity < flagBytes)) return 2;
  // With keepFlags set the buffer is known to be large enough, so this returns at once and the
  // words survive.
  if (int s = GrowScratch(&flagBuffer, p.callbacks->alloc, flagBytes); s != 0) return s;
  auto* flagWords = reinterpret_cast<uint32_t*>(flagBuffer.data);
  if (!keepFlags) std::memset(flagWords, 0, flagBytes);
  const int status = conversion        ? RunConversion(*run, p, flagWords)
                     : p.interpretOnly ? RunInterpreted(b, flagWords)
                                       : RunGenerated(b, flagWords);
  if (status != 0) return status;
  // Generated code was folded lane by lane already; the interpreter leaves one word per vertex,
  // and the count keeps padded lanes out.
  if (p.interpretOnly) FoldClip(*run, flagWords, run->vertexCount);
  run->flagWords = flagWords;
  return 0;
}

// Runs the box as an ordinary batch of eight vertices. Its writes to the outputs, flag words and
// clip results stay; only the position input, first vertex and vertex count are restored.
int svpBoundsRejectTest(SvpBatchRun* run) {
  if (!run || run->positionInput >= kSvpStreamCount) return 0;
  SvpRunInput& position = run->inputs[run->positionInput];
  if (position.constant || !position.boxTest || !position.rejectHistory) return 0;
  const float* box = position.boxTest;
  float corners[8][3];
  // Bit c of i picks the maximum on axis c: corner 5, binary 101, is maximum x, minimum y, maximum
  // z.
  for (uint32_t i = 0; i < 8; ++i)
    for (uint32_t c = 0; c < 3; ++c) corners[i][c] = box[(i >> c & 1) ? 3 + c : c];
  const SvpRunInput saved = position;
  const uint32_t savedFirst = run->firstVertex, savedCount = run->vertexCount;
  position.base = reinterpret_cast<const uint8_t*>(corners);
  position.stride = 12;
  position.offset = 0;
  position.bytes = sizeof corners;
  run->firstVertex = 0;
  run->vertexCount = 8;
  const int status = svpRunVertexBatch(run);
  // Restored before the status is looked at, so a failed batch leaves the inputs intact too.
  position = saved;
  run->firstVertex = savedFirst;
  run->vertexCount = savedCount;
  if (status != 0) return 0;
  // A bit is left in clipAnd only if all eight corners have it. A hit turns a history of binary 10
  // into 101.
  const uint32_t outside = run->clipAnd & kSvpClipReject ? 1 : 0;
  *position.rejectHistory = *position.rejectHistory << 1 | outside;
  return int(outside);
}

}  // namespace orv::svp
