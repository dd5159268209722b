// Requests to the kernel-mode display driver. Every request goes through one
// of ten process-wide entry pointers, all null unless a client (or a test)
// installs them; a request through a null entry answers kKmdNoEntry, so in
// the product every path here stays idle and fails softly.
//
// Everything the kernel answers (returned entry counts, handles, mode lists)
// is bounded before use: at most the asked-for entries are copied, a heap
// list or format number out of range fails the request, and an adapter with
// more than kMaxGpus GPUs never has its fence values read.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "analysis/os/lock.h"
#include "driver/iol/fences.h"

namespace orv::iol {

inline constexpr std::uint32_t kMaxGpus = 8;
inline constexpr std::uint32_t kMaxLinked = 16;
inline constexpr std::uint32_t kMaxEngines = 8;
inline constexpr std::uint32_t kAllocationClassCount = 7;
inline constexpr std::uint32_t kSubAllocationClass = 7;

// ---- Entries and their request records ----

using KmdEntry = std::int32_t (*)(void* request);

enum KmdEntryId : std::uint32_t {
  kKmdCreateAllocation,
  kKmdDestroyAllocation,
  kKmdSetPriority,
  kKmdLockAllocation,
  kKmdUnlockAllocation,
  kKmdSignalSync,
  kKmdWaitSync,
  kKmdQueryAdapterInfo,
  kKmdEscape,
  kKmdWaitVerticalBlank,
  kKmdEntryCount,
};

// Status of a request through an entry nobody installed.
inline constexpr std::int32_t kKmdNoEntry = -1;
// Failure statuses of the mode-list query.
inline constexpr std::int32_t kKmdStatusFail = static_cast<std::int32_t>(0x80004005u);
inline constexpr std::int32_t kKmdStatusNoMemory = static_cast<std::int32_t>(0x8007000eu);

using KmdEntryTable = std::array<KmdEntry, kKmdEntryCount>;
// The process-wide entries; null at start.
KmdEntryTable& KernelEntries();
std::int32_t CallKernel(KmdEntryId entry, void* request);

struct KmdAllocationDescription {
  std::uint32_t allocationHandle;  // returned
  void* systemMemory;
  void* privateDescriptor;
  std::uint32_t privateSize;
  std::uint32_t displaySource;
  std::uint32_t flags;  // bit 0: primary surface
};

struct KmdCreateAllocationRequest {
  std::uint32_t device;
  std::uint32_t resource;
  std::uint32_t share;
  void* runtimeData;
  std::uint32_t runtimeSize;
  void* privateData;
  std::uint32_t privateSize;
  std::uint32_t allocationCount;
  KmdAllocationDescription* allocations;
  std::uint32_t flags;
  std::uint32_t runtimeResource;
};

struct KmdDestroyAllocationRequest {
  std::uint32_t device;
  std::uint32_t resource;
  const std::uint32_t* handles;
  std::uint32_t count;
};

struct KmdSetPriorityRequest {
  std::uint32_t device;
  std::uint32_t resource;
  const std::uint32_t* handles;
  std::uint32_t count;
  const std::uint32_t* priorities;
};

struct KmdLockAllocationRequest {
  std::uint32_t device;
  std::uint32_t allocation;
  std::uint32_t reserved[3];
  void* cpuAddress;  // returned
  std::uint32_t flags;
  std::uint32_t reserved2[4];
  std::uint32_t lockWord;
};

struct KmdUnlockAllocationRequest {
  std::uint32_t device;
  std::uint32_t count;
  const std::uint32_t* handles;
};

struct KmdSignalSyncRequest {
  std::uint32_t context;
  std::uint32_t count;
  std::uint32_t objects[32];
  std::uint32_t flags;
};

struct KmdWaitSyncRequest {
  std::uint32_t context;
  std::uint32_t count;
  std::uint32_t objects[32];
};

struct KmdQueryAdapterInfoRequest {
  std::uint32_t adapter;
  std::uint32_t type;
  void* buffer;
  std::uint32_t size;
};

struct KmdEscapeRequest {
  std::uint32_t adapter;
  std::uint32_t device;
  std::uint32_t type;
  std::uint32_t flags;
  void* buffer;
  std::uint32_t size;
  std::uint32_t context;
};

struct KmdWaitVerticalBlankRequest {
  std::uint32_t adapter;
  std::uint32_t device;
  std::uint32_t displaySource;
};

// Escape buffers: a 128-byte header, then the payload.
inline constexpr std::uint32_t kEscapeHeaderSize = 128;
inline constexpr std::uint32_t kEscapeVersion = 0x10000;
inline constexpr std::uint32_t kEscapeStatusWord = 18;
enum KmdEscapeCode : std::uint32_t {
  kEscapeFeatureSwitches = 0x1001403,
  kEscapeModeList = 0x3002e03,
  kEscapeCurrentMode = 0x1002203,
  kEscapeLinkedMap = 0x1002303,
};

// Adapter query types.
inline constexpr std::uint32_t kAdapterQueryDriverInfo = 0;
inline constexpr std::uint32_t kAdapterQueryDisplayMode = 9;

// ---- Adapter, interface and allocation records ----

struct KmdEngine {
  const std::uint64_t* currentFences = nullptr;  // one per GPU
  std::uint32_t wrapMask = 0;
};

struct KmdAdapter {
  std::uint32_t adapterHandle = 0;
  std::uint32_t displaySource = 0;
  std::uint32_t deviceHandle = 0;
  std::uint32_t gpuCount = 1;
  // Classes 0 to 2 are cumulative: class 0 counts in 0, 1 and 2, class 1 in 1 and 2.
  std::uint64_t limit[kAllocationClassCount] = {};
  std::uint64_t usage[kAllocationClassCount] = {};
  os::LockObject* lock = nullptr;
  std::uint32_t fenceMode64 = 0;
  KmdEngine engines[kMaxEngines] = {};
  std::uint32_t fencePolicy[2] = {};
  std::uint32_t primarySurface = 0;
  std::uint32_t primaryDone = 0;
  std::uint32_t featureSwitches[8] = {};
  std::uint32_t linkedAdapter = 0;
  std::uint32_t sharedCreate = 0;
};

struct KmdEngineContext {
  std::uint32_t contextHandle = 0;
  std::uint32_t words[14] = {};
};

struct KmdInterface {
  KmdEngineContext engines[kMaxGpus] = {};
  const std::uint32_t* escapeContext = nullptr;
  KmdAdapter* adapter = nullptr;
  std::uint32_t engineType = 0;
  std::uint32_t engineIndex = 0;
  // What the fence waits compare against.
  FenceWindow fenceWindow{};
  // Best whole refresh of the current mode, when a scan-out surface finds one.
  std::uint32_t bestRefresh = 0;
};

enum KmdAllocationKind : std::uint32_t {
  kAllocKernel = 0,
  kAllocPlain = 1,
  kAllocSub = 2,
  kAllocChained = 3,
  kAllocWithExtras = 4,
};

struct KmdAllocation {
  std::uint32_t kind = kAllocKernel;
  KmdAdapter* adapter = nullptr;
  std::uint64_t gpuAddress = 0;
  std::uint64_t secondAddress = 0;
  std::uint8_t* cpuAddress = nullptr;
  std::uint64_t size = 0;
  std::uint32_t allocationHandle = 0;
  std::uint32_t handles[2] = {};
  std::uint32_t lockWord = 0;
  std::uint32_t mappable = 0;
  std::uint32_t allocationClass = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t pitch = 0;
  std::uint32_t depth = 0;
  std::uint32_t formatIndex = 0;
  std::uint32_t formatWord = 0;
  std::uint32_t usage = 0;
  std::uint32_t resourceHandle = 0;
  std::uint32_t h = 0;
  std::uint32_t existing = 0;  // made for an allocation the kernel already had
  std::uint32_t displayPrimary = 0;
  std::uint32_t descriptorWords[2] = {};
  std::uint32_t processWords[4] = {};
  std::uint32_t kernelMapping[5] = {};
  std::uint32_t subCount = 0;
  KmdAllocation* parent = nullptr;  // also the chained record of a kind-3 record
  KmdAllocation** extras = nullptr;
  std::uint32_t extraCount = 0;
  KmdAllocation* linked[kMaxLinked] = {};
  std::uint32_t linkedCount = 0;
};

// The surface a client asks for: named words of the 24-word descriptor.
struct AllocationDescriptor {
  std::uint32_t words[24] = {};
};
enum AllocationDescriptorWord : std::uint32_t {
  kDescWidth = 0,
  kDescHeight = 1,
  kDescPitch = 2,
  kDescDepth = 3,  // words 3 to 8 travel to the kernel as they are
  kDescFormat = 9,
  kDescUseDimensions = 10,
  kDescExistingHandle = 12,
  kDescDisplayAddressLow = 14,
  kDescDisplayAddressHigh = 15,
  kDescSurfaceFlags = 16,
  kDescRefreshNumerator = 17,
  kDescRefreshDenominator = 18,
};
inline constexpr std::uint32_t kDescMultisampleByte = 22;

// The 292-byte private descriptor that travels with a create request.
inline constexpr std::uint32_t kPrivateDescriptorSize = 292;
enum PrivateDescriptorWord : std::uint32_t {
  kPrivSize = 0,
  kPrivVersion = 2,  // 128
  kPrivSegments = 3, // bytes 12, 13, 14: preferred segments
  kPrivFlags = 4,
  kPrivAllocSizeLow = 5,
  kPrivAllocSizeHigh = 6,
  kPrivAlignment = 7,
  kPrivC = 8,
  kPrivD = 9,
  kPrivWidth = 10,
  kPrivHeight = 11,
  kPrivPitch = 12,
  kPrivDescWords = 13,  // 13 to 18: descriptor words 3 to 8
  kPrivFormatIndex = 19,
  kPrivFormatCode = 20,
  kPrivElementBytes = 21,
  kPrivMultisample = 22,
  kPrivScanOut = 23,
  kPrivScanOutSize = 24,
  kPrivScanOutRefresh = 25,  // 25, 26: refresh numerator, denominator
  kPrivateDescriptorWords = kPrivateDescriptorSize / 4,
};

// 37 words filled by AllocationDescribe.
struct AllocationInfo {
  std::uint32_t words[37] = {};
};
enum AllocationInfoWord : std::uint32_t {
  kInfoSize = 0,
  kInfoRecord = 2,  // low word of the record's address
  kInfoCpuAddress = 3,
  kInfoGpuAddress = 4,
  kInfoSecondAddress = 8,
  kInfoPitch = 12,
  kInfoWidth = 13,
  kInfoHeight = 14,
  kInfoDepth = 15,
  kInfoFormatIndex = 18,
  kInfoTiling = 20,
  kInfoLockWord = 21,
  kInfoDescriptorWords = 22,
  kInfoProcessWords = 25,
  kInfoSizeLow = 29,
  kInfoKernelMapping = 30,
  kInfoDisplayPrimary = 36,
};

// Display modes: a 64-byte mode and the 20-byte list item taken from it.
struct KmdMode {
  std::uint32_t words[16] = {};
};
enum KmdModeWord : std::uint32_t {
  kModeWidth = 1,
  kModeHeight = 2,
  kModeFormat = 4,
  kModeRefreshNumerator = 5,
  kModeRefreshDenominator = 6,
};
struct KmdModeItem {
  std::uint32_t width;
  std::uint32_t height;
  std::uint32_t refreshNumerator;
  std::uint32_t refreshDenominator;
  std::uint32_t format;
};
inline constexpr std::uint32_t kModesPerRequest = 256;

// ---- Requests ----

int FenceReached(KmdInterface* kmd, const FenceSet& fences, std::uint32_t mode);
// The done test the waits use: a is the KmdInterface.
int FenceReachedTest(void* kmd, const FenceSet& fences, std::uint32_t mode);
int FenceWaitIdle(KmdInterface* kmd, const FenceSet& fences, std::uint32_t mode);

KmdAllocation* AllocationCreate(KmdInterface* kmd, const std::uint32_t* heaps, std::uint32_t heapCount,
                                std::uint64_t size, std::uint32_t alignment, std::uint32_t c, std::uint32_t d,
                                const AllocationDescriptor* descriptor, std::uint32_t usage, std::uint32_t h,
                                const std::uint32_t* kernelMapping);
KmdAllocation* AllocationCreateSub(KmdInterface* kmd, KmdAllocation* parent, std::uint64_t offset,
                                   std::uint64_t size, std::uint32_t flag);
void AllocationRelease(KmdInterface* kmd, KmdAllocation* record, std::uint32_t wait);
void AllocationDescribe(KmdInterface* kmd, const KmdAllocation* record, AllocationInfo* info);
// Positions at or past kMaxLinked are refused (false).
bool AllocationSetLinked(KmdAllocation* record, KmdAllocation* linked, std::uint32_t i);
KmdAllocation* AllocationGetLinked(const KmdAllocation* record, std::uint32_t i);

// Memory statistics: 27 values, filled by group bits.
inline constexpr std::uint32_t kMemoryInfoValues = 27;
int KmdQueryMemoryInfo(KmdInterface* kmd, std::uint32_t groups, std::uint64_t* out);

int KmdSignalAndWait(KmdInterface* a, KmdInterface* b, std::uint32_t object);
int KmdSignalAndWaitReverse(KmdInterface* a, KmdInterface* b, std::uint32_t object);

struct KmdAdapterInfo {
  std::uint32_t identifier;
  std::uint8_t ownVendor;
  std::uint8_t feature;
  std::uint8_t zero;
};
int KmdQueryAdapterInfo(KmdInterface* kmd, KmdAdapterInfo* out);

std::uint32_t KmdWaitVerticalBlank(KmdInterface* kmd, std::uint32_t target);
// The process-wide vertical-blank counter, for tests.
std::uint32_t& VerticalBlankCounter();

bool KmdEnableFeatures(KmdAdapter* adapter);
std::int32_t KmdQueryModeList(KmdInterface* kmd, std::uint32_t* count, KmdModeItem* list);
std::int32_t KmdQueryCurrentMode(KmdInterface* kmd, KmdMode* mode);
bool KmdModeListed(const KmdMode& mode, KmdInterface* kmd);
std::uint32_t KmdBestRefresh(const KmdMode& mode, KmdInterface* kmd);
// False when neither the adapter nor the platform knows the display size.
bool KmdDisplaySize(std::uint32_t* height, std::uint32_t* width, KmdInterface* kmd);
int KmdLinkedMap(KmdInterface* kmd, const KmdAllocation* record, std::uint64_t address, std::uint32_t operation);

}  // namespace orv::iol
