// Command-stream dump files: surface allocations and releases recorded as
// binary records (a 16-byte header {3, payload size, sequence} and a
// payload, written as two blocks) in numbered files of at most
// kDumpFileCapacity bytes named "<directory>/<base>.<id hex>.pm4_ms.<n>".
// A full file rolls to the next number, so a record may span two files.
// Recording is off unless a client switches it on (DumpConfigure); the
// state and the sequence counter are locked, and a fresh file that takes no
// byte of a block (disk full, I/O error) drops the rest of that block
// rather than rolling on without end.
#pragma once

#include <cstdint>
#include <cstdio>

namespace orv::iol {

struct KmdAllocation;
struct IolDeviceState;

inline constexpr std::uint32_t kDumpFileCapacity = 0x400000;
inline constexpr std::uint32_t kDumpNameChars = 127;
inline constexpr std::uint32_t kDumpHeaderKind = 3;
inline constexpr std::uint32_t kDumpHeaderSize = 16;

enum DumpRecordType : std::uint32_t {
  kRecordAllocation = 1,
  kRecordRelease = 2,
  kRecordRange = 4,
  kRecordRangeRelease = 5,
};
// Payload bytes by record type.
inline constexpr std::uint32_t kDumpAllocationSize = 80;
inline constexpr std::uint32_t kDumpReleaseSize = 16;
inline constexpr std::uint32_t kDumpRangeSize = 40;
inline constexpr std::uint32_t kDumpRangeReleaseSize = 16;
inline constexpr std::uint32_t kDumpListEntries = 16;
inline constexpr std::uint32_t kDumpRangeGranule = 64;

enum DumpStreamState : std::uint32_t { kDumpStreamOpen = 1, kDumpStreamClosed = 3 };

struct DumpStream {
  std::FILE* file = nullptr;
  std::uint32_t capacity = 0;
  std::uint32_t counted = 0;  // grows by what was asked, not what was written
  std::uint32_t state = 0;
};

int DumpStreamOpen(DumpStream* stream, const char* path, std::uint32_t capacity);
void DumpStreamClose(DumpStream* stream);
// Writes at most the room left; returns what the library reports written.
std::uint32_t DumpStreamWrite(DumpStream* stream, const void* bytes, std::uint32_t length);

// Kind code of a surface type and flag of a flag argument.
std::uint32_t DumpKindCode(std::uint32_t surfaceType);
std::uint32_t DumpFlag(std::uint32_t f);

std::uint32_t DumpEnabled();
std::uint64_t DumpNextSequence();

// Sets the switch, directory, base name (each cut to kDumpNameChars) and
// capture identifier; closes any open file and starts again at file 0 and
// sequence 1.
void DumpConfigure(std::uint32_t enabled, const char* directory, const char* baseName, std::uint32_t identifier);
// The number of the file the next block goes to.
std::uint32_t DumpFileNumber();

void DumpAllocation(std::uint64_t handle, std::uint64_t address, std::uint64_t size, std::uint32_t alignment,
                    std::uint32_t surfaceType, std::uint32_t f);
void DumpRelease(std::uint64_t handle);
void DumpRange(std::uint32_t surfaceType, std::uint64_t handle, std::uint64_t address, std::uint64_t size,
                     std::uint64_t units, std::uint32_t granule, std::uint32_t f);
void DumpRangeRelease(std::uint32_t surfaceType, std::uint64_t handle);

void DumpOnSurfaceAllocate(IolDeviceState* device, const KmdAllocation* allocation, std::uint64_t size,
                           std::uint32_t alignment, std::uint32_t surfaceType);
void DumpOnSurfaceRelease(IolDeviceState* device, const KmdAllocation* allocation, std::uint32_t surfaceType);

}  // namespace orv::iol
