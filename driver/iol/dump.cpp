/*
 * Writes surface allocations and releases as binary records to a numbered series of files while
 * recording is switched on. The two surface hooks choose the records by surface type; the record
 * functions fill a payload on the stack, then take the lock, check the switch, draw a sequence
 * number and append header and payload. AppendBlock opens files on demand and moves on when one is
 * full. The mutex is not recursive, so the public functions that take it must not be called with
 * it held; code under the lock uses the helpers in the unnamed namespace.
 */
#include "driver/iol/dump.h"

#include <cstring>
#include <mutex>

#include "driver/iol/kmd.h"
#include "driver/iol/surfaces.h"

namespace orv::iol {

namespace {

constexpr char kDumpKindText[] = "pm4_ms";

struct DumpState {
  DumpStream stream;
  // Result of the latest open. After a failure it stays 0, so that block is dropped and the next
  // one tries the same file number again.
  std::uint32_t opened = 0;
  char directory[kDumpNameChars + 1] = {};
  char baseName[kDumpNameChars + 1] = {};
  std::uint32_t identifier = 0;
  std::uint32_t fileNumber = 0;
};

// Everything process-wide of the dump, under one lock.
struct DumpGlobals {
  std::mutex mutex;
  std::uint32_t enabled = 0;
  std::uint64_t sequence = 1;
  DumpState state;
};

DumpGlobals& Globals() {
  // Built on first use, which the language makes safe across threads, so a hook may run before
  // other static objects exist.
  static DumpGlobals globals;
  return globals;
}

void OpenCurrent(DumpState& state) {
  // Directory and base are at most kDumpNameChars each; the rest is short.
  char path[2 * kDumpNameChars + 64];
  std::snprintf(path, sizeof path, "%s/%s.%x.%s.%u", state.directory, state.baseName, state.identifier,
                kDumpKindText, state.fileNumber);
  state.opened = static_cast<std::uint32_t>(DumpStreamOpen(&state.stream, path, kDumpFileCapacity));
}

// Appends one block, rolling to the next file whenever one is full.
void AppendBlock(DumpState& state, const std::uint8_t* bytes, std::uint32_t length) {
  if (state.opened == 0) OpenCurrent(state);
  while (state.opened == 1) {
    // Must be read before the write, which raises counted even when no byte reaches the disk.
    const bool fresh = state.stream.counted == 0;
    const std::uint32_t written = DumpStreamWrite(&state.stream, bytes, length);
    if (written == length) return;
    // A new file that takes nothing will take nothing next time either.
    if (written == 0 && fresh) return;
    // With 10 bytes of room, a 16-byte header puts 10 bytes in this file and the other 6 at the
    // start of the next.
    bytes += written;
    length -= written;
    DumpStreamClose(&state.stream);
    ++state.fileNumber;
    OpenCurrent(state);
  }
}

// memcpy works at any alignment and keeps the host's byte order.
void Put32(std::uint8_t* at, std::uint32_t value) { std::memcpy(at, &value, 4); }
void Put64(std::uint8_t* at, std::uint64_t value) { std::memcpy(at, &value, 8); }

// Writes header and payload as two blocks; the caller holds the lock.
void AppendRecord(DumpState& state, std::uint64_t sequence, const std::uint8_t* payload, std::uint32_t size) {
  std::uint8_t header[kDumpHeaderSize] = {};
  Put32(header, kDumpHeaderKind);
  Put32(header + 4, size);
  Put64(header + 8, sequence);
  AppendBlock(state, header, kDumpHeaderSize);
  AppendBlock(state, payload, size);
}

// Increments first, so with the counter at 1 the first record carries 2. The caller holds the
// lock.
std::uint64_t NextSequenceLocked(DumpGlobals& globals) { return ++globals.sequence; }

struct KindCode {
  std::uint8_t type;
  std::uint8_t code;
};
constexpr KindCode kKindCodes[] = {{0, 0}, {1, 1}, {4, 1}, {2, 2}, {5, 2}, {6, 3}};
constexpr std::uint32_t kFlagCodes[] = {1, 2};

// Surface types whose allocation is dumped as a one-byte allocation plus a
// range, and those dumped as a plain allocation.
bool IsRangeType(std::uint32_t type) { return type <= 2; }
bool IsPlainType(std::uint32_t type) { return type >= kSurfaceSystem && type <= kSurfaceNonLocal; }

}  // namespace

// Overwrites the stream without closing it, so a file still open must be closed first. After a
// failed open the state is closed, and later writes and closes do nothing.
int DumpStreamOpen(DumpStream* stream, const char* path, std::uint32_t capacity) {
  stream->file = std::fopen(path, "wb");
  stream->capacity = capacity;
  stream->counted = 0;
  stream->state = stream->file != nullptr ? kDumpStreamOpen : kDumpStreamClosed;
  return stream->file != nullptr ? 1 : 0;
}

void DumpStreamClose(DumpStream* stream) {
  // Covers repeated closes and a stream that was never opened, whose state is 0; DumpConfigure
  // relies on that.
  if (stream->state != kDumpStreamOpen) return;
  std::fclose(stream->file);
  stream->file = nullptr;
  stream->state = kDumpStreamClosed;
}

std::uint32_t DumpStreamWrite(DumpStream* stream, const void* bytes, std::uint32_t length) {
  if (stream->state != kDumpStreamOpen) return 0;
  // The comparison keeps the unsigned subtraction from wrapping.
  const std::uint32_t room = stream->capacity > stream->counted ? stream->capacity - stream->counted : 0;
  const std::uint32_t n = length < room ? length : room;
  stream->counted += n;
  if (n == 0) return 0;
  return static_cast<std::uint32_t>(std::fwrite(bytes, 1, n, stream->file));
}

// Types 1 and 4 share code 1, and 2 and 5 share code 2. An unlisted type gets 0, the same as type
// 0.
std::uint32_t DumpKindCode(std::uint32_t surfaceType) {
  for (const KindCode& k : kKindCodes) {
    if (k.type == surfaceType) return k.code;
  }
  return 0;
}

// 0 gives 1, 1 gives 2, and anything else gives 0; DumpOnSurfaceAllocate passes 2 to get that 0.
std::uint32_t DumpFlag(std::uint32_t f) { return f < 2 ? kFlagCodes[f] : 0; }

std::uint32_t DumpEnabled() {
  DumpGlobals& g = Globals();
  std::lock_guard<std::mutex> hold(g.mutex);
  return g.enabled;
}

std::uint64_t DumpNextSequence() {
  DumpGlobals& g = Globals();
  std::lock_guard<std::mutex> hold(g.mutex);
  return NextSequenceLocked(g);
}

void DumpConfigure(std::uint32_t enabled, const char* directory, const char* baseName, std::uint32_t identifier) {
  DumpGlobals& g = Globals();
  std::lock_guard<std::mutex> hold(g.mutex);
  // Has to come before the reset below, which would lose the file pointer.
  DumpStreamClose(&g.state.stream);
  g.state = DumpState{};
  std::snprintf(g.state.directory, sizeof g.state.directory, "%s", directory != nullptr ? directory : "");
  std::snprintf(g.state.baseName, sizeof g.state.baseName, "%s", baseName != nullptr ? baseName : "");
  g.state.identifier = identifier;
  g.enabled = enabled;
  g.sequence = 1;
}

std::uint32_t DumpFileNumber() {
  DumpGlobals& g = Globals();
  std::lock_guard<std::mutex> hold(g.mutex);
  return g.state.fileNumber;
}

void DumpAllocation(std::uint64_t handle, std::uint64_t address, std::uint64_t size, std::uint32_t alignment,
                    std::uint32_t surfaceType, std::uint32_t f) {
  // Zeroed first, so the bytes not set below are written as 0.
  std::uint8_t p[kDumpAllocationSize] = {};
  Put32(p, kRecordAllocation);
  Put64(p + 8, handle);
  Put64(p + 16, address);
  Put64(p + 24, size);
  Put32(p + 32, alignment);
  Put32(p + 36, 1);  // first list: the kind code
  Put32(p + 40, 0);
  p[44] = static_cast<std::uint8_t>(DumpKindCode(surfaceType));
  Put32(p + 76, DumpFlag(f));
  DumpGlobals& g = Globals();
  std::lock_guard<std::mutex> hold(g.mutex);
  // Checked under the lock, before a number is drawn, so a record that is not written leaves no
  // gap in the sequence.
  if (g.enabled == 0) return;
  AppendRecord(g.state, NextSequenceLocked(g), p, sizeof p);
}

void DumpRelease(std::uint64_t handle) {
  std::uint8_t p[kDumpReleaseSize] = {};
  Put32(p, kRecordRelease);
  Put64(p + 8, handle);
  DumpGlobals& g = Globals();
  std::lock_guard<std::mutex> hold(g.mutex);
  if (g.enabled == 0) return;
  AppendRecord(g.state, NextSequenceLocked(g), p, sizeof p);
}

void DumpRange(std::uint32_t surfaceType, std::uint64_t handle, std::uint64_t address, std::uint64_t size,
               std::uint64_t units, std::uint32_t granule, std::uint32_t f) {
  std::uint8_t p[kDumpRangeSize] = {};
  Put32(p, kRecordRange);
  Put32(p + 4, DumpKindCode(surfaceType));
  Put64(p + 8, handle);
  // Address, size and units are 32-bit fields in this record and keep the low half only.
  Put32(p + 16, static_cast<std::uint32_t>(address));
  Put32(p + 20, static_cast<std::uint32_t>(size));
  Put32(p + 24, static_cast<std::uint32_t>(units));
  Put32(p + 28, granule);
  Put32(p + 32, DumpFlag(f));
  DumpGlobals& g = Globals();
  std::lock_guard<std::mutex> hold(g.mutex);
  if (g.enabled == 0) return;
  AppendRecord(g.state, NextSequenceLocked(g), p, sizeof p);
}

void DumpRangeRelease(std::uint32_t surfaceType, std::uint64_t handle) {
  std::uint8_t p[kDumpRangeReleaseSize] = {};
  Put32(p, kRecordRangeRelease);
  Put32(p + 4, DumpKindCode(surfaceType));
  Put64(p + 8, handle);
  DumpGlobals& g = Globals();
  std::lock_guard<std::mutex> hold(g.mutex);
  if (g.enabled == 0) return;
  AppendRecord(g.state, NextSequenceLocked(g), p, sizeof p);
}

void DumpOnSurfaceAllocate(IolDeviceState* device, const KmdAllocation* allocation, std::uint64_t size,
                           std::uint32_t alignment, std::uint32_t surfaceType) {
  // Saves describing the allocation when recording is off. The lock is released again on return,
  // so the record functions check the switch once more.
  if (DumpEnabled() == 0 || allocation == nullptr) return;
  AllocationInfo info;
  AllocationDescribe(device != nullptr ? device->kmd : nullptr, allocation, &info);
  // Joins two words, low one first: 0x1000 and 0x2 give 0x200001000.
  const std::uint64_t gpu = info.words[kInfoGpuAddress] | std::uint64_t{info.words[kInfoGpuAddress + 1]} << 32;
  const std::uint64_t second =
      info.words[kInfoSecondAddress] | std::uint64_t{info.words[kInfoSecondAddress + 1]} << 32;
  const auto handle = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(allocation));
  if (IsRangeType(surfaceType)) {
    // Two records share the handle: a one-byte allocation at the second address, then the range at
    // the GPU address. A size of 4096 gives 64 units. Each record takes the lock by itself, so
    // another thread's record may fall between them.
    DumpAllocation(handle, second, 1, alignment, kSurfaceSystem, 0);
    DumpRange(surfaceType, handle, gpu, size, size / kDumpRangeGranule, kDumpRangeGranule, 2);
  } else if (IsPlainType(surfaceType)) {
    DumpAllocation(handle, gpu, size, alignment, surfaceType, 0);
  }
}

void DumpOnSurfaceRelease(IolDeviceState* /*device*/, const KmdAllocation* allocation, std::uint32_t surfaceType) {
  if (DumpEnabled() == 0) return;
  const auto handle = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(allocation));
  if (IsRangeType(surfaceType)) {
    // Releases in the reverse order of DumpOnSurfaceAllocate, the range before its allocation. The
    // handle is just the pointer's value; the allocation is not read.
    DumpRangeRelease(surfaceType, handle);
    DumpRelease(handle);
  } else if (IsPlainType(surfaceType)) {
    DumpRelease(handle);
  }
}

}  // namespace orv::iol
