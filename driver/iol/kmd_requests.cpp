// Fence tests, escapes, display-mode and adapter queries, vertical blanks
// and synchronization objects.
#include <algorithm>
#include <cstring>
#include <new>

#include "analysis/os/handle.h"
#include "analysis/os/system.h"
#include "driver/iol/kmd.h"
#include "driver/iol/kmd_internal.h"

namespace orv::iol {

// The function-local static makes one zero-filled table for the whole process. It is returned by
// reference so that callers can fill its entries in place, and CallKernel reads the same table.
KmdEntryTable& KernelEntries() {
  static KmdEntryTable entries{};
  return entries;
}

// The entry is looked up afresh on each call, so a change to the table takes effect at the next
// request. A null entry yields kKmdNoEntry instead of a call through a null pointer.
std::int32_t CallKernel(KmdEntryId entry, void* request) {
  const KmdEntry call = KernelEntries()[entry];
  return call == nullptr ? kKmdNoEntry : call(request);
}

namespace detail {

// The three header words are stored without a bounds check, so size must be at least 12; callers
// then write their payload from kEscapeHeaderSize on. The allocation can throw std::bad_alloc,
// which KmdQueryModeList turns into a status.
std::vector<std::uint8_t> EscapeBuffer(std::uint32_t code, std::uint32_t size) {
  std::vector<std::uint8_t> buffer(size, 0);
  PutWord(buffer, 0, kEscapeHeaderSize);
  PutWord(buffer, 4, kEscapeVersion);
  PutWord(buffer, 8, code);
  return buffer;
}

std::int32_t SendEscape(const KmdAdapter& adapter, std::uint32_t context, std::uint32_t flags,
                        std::vector<std::uint8_t>& buffer) {
  KmdEscapeRequest request;
  // Fields that are not assigned below reach the kernel entry as zero instead of leftover stack
  // contents.
  std::memset(&request, 0, sizeof request);
  request.adapter = adapter.adapterHandle;
  request.device = adapter.deviceHandle;
  request.flags = flags;
  // The request borrows the vector's storage, so the reply is read from the same buffer that
  // carried the question. The vector must not be resized until the call has returned.
  request.buffer = buffer.data();
  request.size = static_cast<std::uint32_t>(buffer.size());
  request.context = context;
  const std::int32_t status = CallKernel(kKmdEscape, &request);
  if (status != 0) return status;
  // The header's own status counts only once the call itself has succeeded. kEscapeStatusWord is
  // an index in 32-bit words, hence the factor of 4 for a byte offset.
  return static_cast<std::int32_t>(GetWord(buffer, kEscapeStatusWord * 4));
}

std::uint32_t EscapeContextOf(const KmdInterface* kmd) {
  return kmd->escapeContext != nullptr ? *kmd->escapeContext : 0;
}

}  // namespace detail

using detail::GetWord;
using detail::PutWord;

namespace {

// Under the wrap mask the order of two counters reverses.
bool WrapAtLeast(std::uint32_t current, std::uint32_t wanted, std::uint32_t mask) {
  // With mask 0x80000000, current 5 and wanted 0xfffffff0 differ in the masked bit, so the order
  // reverses: wanted > current holds and the counter is taken to have wrapped past the wanted
  // value. With a mask of 0 this is a plain current >= wanted.
  const bool reversed = ((current ^ wanted) & mask) != 0;
  return reversed ? wanted > current : current >= wanted;
}

// Engine types 3 and 4 count as one GPU whatever the adapter holds. Other types read the adapter,
// so it must be known to be non-null first, as FenceTestable makes sure.
std::uint32_t GpusOf(const KmdInterface* kmd) {
  if (kmd->engineType == 3 || kmd->engineType == 4) return 1;
  return kmd->adapter->gpuCount;
}

}  // namespace

namespace {

// False when the set can never be tested on this interface: no adapter or
// fence values, an engine or GPU count past the records, a malformed set.
bool FenceTestable(const KmdInterface* kmd, const FenceSet& fences) {
  // The order matters: the adapter must be non-null before GpusOf reads it, and engineIndex must
  // be in range before it indexes the engines below.
  if (kmd == nullptr || kmd->adapter == nullptr || !fences.Valid() || kmd->engineIndex >= kMaxEngines) return false;
  const std::uint32_t n = GpusOf(kmd);
  // The stamps hold eight GPUs at most.
  if (n == 0 || n > kMaxFenceStamps || kmd->adapter->engines[kmd->engineIndex].currentFences == nullptr) return false;
  // The 64-bit test reads indices 0 to n - 1 and ignores firstGpu, so the check on n is enough.
  // The 32-bit test reads from firstGpu on, so that range has to fit too: with eight stamps, first
  // 6 and n 2 pass, first 7 and n 2 do not.
  if (kmd->adapter->fenceMode64 != 0) return true;
  return fences.firstGpu < kMaxFenceStamps && (n == 1 || fences.firstGpu + n <= kMaxFenceStamps);
}

}  // namespace

// Returns 0 both for a fence not yet reached and for a set that cannot be tested; a caller that
// polls has to tell the two apart with FenceTestable, as FenceWaitIdle does.
int FenceReached(KmdInterface* kmd, const FenceSet& fences, std::uint32_t mode) {
  if (!FenceTestable(kmd, fences)) return 0;
  const KmdAdapter& adapter = *kmd->adapter;
  const KmdEngine& engine = adapter.engines[kmd->engineIndex];
  const std::uint32_t n = GpusOf(kmd);
  const std::uint32_t mask = engine.wrapMask;

  if (adapter.fenceMode64 != 0) {
    // In 64-bit mode each GPU has its own stamp, and the first GPU that is behind settles the
    // answer.
    for (std::uint32_t i = 0; i < n; ++i) {
      const std::uint64_t w = fences.stamps[i];
      const std::uint64_t c = engine.currentFences[i];
      // The wrap mask has 32 bits, so only the low halves decide whether the order reverses, while
      // the comparison itself uses the full 64-bit values.
      const bool reversed = ((static_cast<std::uint32_t>(w) ^ static_cast<std::uint32_t>(c)) & mask) != 0;
      if (reversed ? !(w > c) : !(c >= w)) return 0;
    }
    return 1;
  }

  const std::uint32_t first = fences.firstGpu;
  // In 32-bit mode the single stamp in stamps[0] stands for the whole set, whatever the number of
  // GPUs.
  const auto wanted = static_cast<std::uint32_t>(fences.stamps[0]);
  auto current = static_cast<std::uint32_t>(engine.currentFences[first]);
  // Keeps the value furthest behind in wrap order, so the slowest GPU decides: with mask 0 and
  // fences 9, 7, 8 current ends as 7, and a wanted 8 is not reached. Without a policy or mode 1
  // only the GPU at firstGpu is looked at.
  if (n > 1 && (adapter.fencePolicy[0] != 0 || adapter.fencePolicy[1] != 0 || mode == 1)) {
    for (std::uint32_t k = 0; k < n; ++k) {
      const auto next = static_cast<std::uint32_t>(engine.currentFences[first + k]);
      if (WrapAtLeast(current, next, mask)) current = next;
    }
  }
  return WrapAtLeast(current, wanted, mask) ? 1 : 0;
}

// The cast is unchecked, so kmd must point to a KmdInterface or be null; null gives 0.
int FenceReachedTest(void* kmd, const FenceSet& fences, std::uint32_t mode) {
  return FenceReached(static_cast<KmdInterface*>(kmd), fences, mode);
}

int FenceWaitIdle(KmdInterface* kmd, const FenceSet& fences, std::uint32_t mode) {
  // Mode 1 relies on the event alone: neither kmd nor the fence values are read.
  if (mode == 1) return os::HandleWait(fences.event) ? 1 : 0;
  // A set that can never be tested would be polled for ever.
  if (!FenceTestable(kmd, fences)) return 0;
  // There is no time limit; the loop ends only when the fence is reached. It polls with mode 0, so
  // further GPUs count in 32-bit mode only if the adapter's fencePolicy asks for them.
  int reached;
  while ((reached = FenceReached(kmd, fences, 0)) == 0) os::ThreadSleep(0);
  return reached;
}

namespace {

// For each GPU the signal is issued before the wait on the same object, and one index picks the
// context on both sides. The count comes from the signaller's adapter, so the waiter must have
// engines for the same GPUs.
int SignalThenWait(KmdInterface* signaller, KmdInterface* waiter, std::uint32_t object) {
  const std::uint32_t gpus = std::min(signaller->adapter->gpuCount, kMaxGpus);
  for (std::uint32_t i = 0; i < gpus; ++i) {
    KmdSignalSyncRequest signal{};
    signal.context = signaller->engines[i].contextHandle;
    signal.count = 1;
    signal.objects[0] = object;
    CallKernel(kKmdSignalSync, &signal);
    KmdWaitSyncRequest wait{};
    wait.context = waiter->engines[i].contextHandle;
    wait.count = 1;
    wait.objects[0] = object;
    CallKernel(kKmdWaitSync, &wait);
  }
  return 1;
}

// The maker's own PCI vendor identifiers.
constexpr std::array<std::uint16_t, 2> kOwnVendorIds = {0x1f0a, 0x1f0b};
// Both byte offsets below must stay inside this size, because the reply is read without a bounds
// check.
constexpr std::uint32_t kAdapterInfoSize = 2400;
constexpr std::uint32_t kAdapterInfoVendorByte = 12;
constexpr std::uint32_t kAdapterInfoFeatureByte = 2140;

}  // namespace

int KmdSignalAndWait(KmdInterface* a, KmdInterface* b, std::uint32_t object) { return SignalThenWait(a, b, object); }
// Only the roles swap: b signals and a waits, and the GPU count then comes from b's adapter.
int KmdSignalAndWaitReverse(KmdInterface* a, KmdInterface* b, std::uint32_t object) {
  return SignalThenWait(b, a, object);
}

// The record is preset before the query, so a failed call leaves those defaults in out and returns
// 0.
int KmdQueryAdapterInfo(KmdInterface* kmd, KmdAdapterInfo* out) {
  *out = {0xffffffffu, 0, 0, 0};
  std::vector<std::uint8_t> buffer(kAdapterInfoSize, 0);
  KmdQueryAdapterInfoRequest request{};
  request.adapter = kmd->adapter->adapterHandle;
  request.type = kAdapterQueryDriverInfo;
  request.buffer = buffer.data();
  request.size = kAdapterInfoSize;
  // Only a negative status counts as failure here, while SendEscape treats any nonzero status as
  // one.
  if (CallKernel(kKmdQueryAdapterInfo, &request) < 0) return 0;
  out->identifier = GetWord(buffer, 4);
  std::uint16_t vendor;
  std::memcpy(&vendor, buffer.data() + kAdapterInfoVendorByte, 2);
  out->ownVendor = std::find(kOwnVendorIds.begin(), kOwnVendorIds.end(), vendor) != kOwnVendorIds.end();
  // Only the lowest bit is kept: a byte of 3 gives 1, a byte of 2 gives 0.
  out->feature = buffer[kAdapterInfoFeatureByte] & 1;
  return 1;
}

// One count for the whole process, shared by all interfaces; it advances only as
// KmdWaitVerticalBlank completes waits or a caller writes through the reference.
std::uint32_t& VerticalBlankCounter() {
  static std::uint32_t counter = 0;
  return counter;
}

// A target of 0 means the next blank. With the counter at 5, target 0 becomes 6 and waits once,
// target 8 waits three times, and target 4 returns 5 at once.
std::uint32_t KmdWaitVerticalBlank(KmdInterface* kmd, std::uint32_t target) {
  std::uint32_t& counter = VerticalBlankCounter();
  if (target == 0) target = counter + 1;
  while (counter < target) {
    KmdWaitVerticalBlankRequest request{kmd->adapter->adapterHandle, kmd->adapter->deviceHandle,
                                        kmd->adapter->displaySource};
    // A failed wait is not counted and ends the loop, so a result below the target tells the
    // caller that it stopped early.
    if (CallKernel(kKmdWaitVerticalBlank, &request) != 0) break;
    ++counter;
  }
  return counter;
}

namespace {

constexpr std::uint32_t kFeatureEscapeSize = 188;
constexpr std::uint32_t kFeatureEscapeFlags = 1;
// Bit of each of the eight adapter switches in the feature word.
constexpr std::array<std::uint8_t, 8> kFeatureBits = {0, 1, 2, 3, 5, 6, 7, 9};

constexpr std::uint32_t kModeEntryBytes = 64;
constexpr std::uint32_t kMaxListedModes = 0x10000;
// Measured from the start of the buffer, header included, unlike the payload offsets below: entry
// 2 starts at 264 + 2 * 64 = 392.
constexpr std::uint32_t kModeListEntriesAt = 264;
// Payload offsets of the mode-list escape.
constexpr std::uint32_t kModeListWanted = 8;
constexpr std::uint32_t kModeListFirst = 12;
constexpr std::uint32_t kModeListOutputSize = 68;
constexpr std::uint32_t kModeListReturned = 76;

constexpr std::uint32_t kCurrentModeSize = 256;
constexpr std::uint32_t kCurrentModeMarkerAt = 32;
constexpr std::uint32_t kCurrentModeMarker = 96;
constexpr std::uint32_t kCurrentModeAt = 36;

constexpr std::uint32_t kDisplayQuerySize = 48;
constexpr std::uint32_t kLinkedMapSize = 264;

// Display-mode format codes the list reports in their other numbering.
struct ModeFormatAlias {
  std::uint32_t from;
  std::uint32_t to;
};
constexpr std::array<ModeFormatAlias, 2> kModeFormatAliases = {{{372, 32}, {420, 21}}};

// Callers' formats are translated before they are compared with listed items: 372 becomes 32, 420
// becomes 21, and other codes pass unchanged.
std::uint32_t ListFormatOf(std::uint32_t format) {
  for (const ModeFormatAlias& alias : kModeFormatAliases) {
    if (alias.from == format) return alias.to;
  }
  return format;
}

// The whole listed set of modes; empty on any failure.
std::vector<KmdModeItem> ListedModes(KmdInterface* kmd) {
  // The first call asks only for the count, which sizes the buffer for the second.
  std::uint32_t available = 0;
  if (KmdQueryModeList(kmd, &available, nullptr) != 0 || available == 0) return {};
  // The kernel's count sizes a buffer here: no display lists more.
  available = std::min(available, kMaxListedModes);
  std::vector<KmdModeItem> items;
  try {
    items.resize(available);
  } catch (const std::bad_alloc&) {
    return {};
  }
  // The second call replaces read with the number of items it filled, never more than available,
  // so the resize below only cuts off unfilled items.
  std::uint32_t read = available;
  if (KmdQueryModeList(kmd, &read, items.data()) != 0) return {};
  items.resize(read);
  return items;
}

// Word 0 carries the display source in; on success callers read width, height, refresh numerator
// and denominator at bytes 4, 8, 12 and 16.
bool AdapterDisplayQuery(KmdInterface* kmd, std::uint32_t first, std::vector<std::uint8_t>& buffer) {
  buffer.assign(kDisplayQuerySize, 0);
  PutWord(buffer, 0, first);
  KmdQueryAdapterInfoRequest request{};
  request.adapter = kmd->adapter->adapterHandle;
  request.type = kAdapterQueryDisplayMode;
  request.buffer = buffer.data();
  request.size = kDisplayQuerySize;
  return CallKernel(kKmdQueryAdapterInfo, &request) >= 0;
}

}  // namespace

bool KmdEnableFeatures(KmdAdapter* adapter) {
  auto buffer = detail::EscapeBuffer(kEscapeFeatureSwitches, kFeatureEscapeSize);
  std::uint32_t switches = 0;
  // Packs the switches by table position: switches 0, 4 and 7 set bits 0, 5 and 9, giving 0x221.
  // Bits 4 and 8 have no switch and stay clear.
  for (std::size_t i = 0; i < kFeatureBits.size(); ++i) {
    if (adapter->featureSwitches[i] != 0) switches |= 1u << kFeatureBits[i];
  }
  PutWord(buffer, kEscapeHeaderSize, switches);
  return detail::SendEscape(*adapter, 0, kFeatureEscapeFlags, buffer) == 0;
}

// With a null list, one request for zero entries fetches the number available, and count is
// written only on success. Otherwise count holds the list's capacity on entry and the number of
// items filled on return.
std::int32_t KmdQueryModeList(KmdInterface* kmd, std::uint32_t* count, KmdModeItem* list) {
  const std::uint32_t context = detail::EscapeContextOf(kmd);
  // Builds a fresh buffer for each page, so nothing of the previous reply is left in it. For 4
  // wanted entries it takes 264 + 256 = 520 bytes, and the output size is stated as 256 + 64 =
  // 320.
  auto request = [&](std::uint32_t wanted, std::uint32_t first, std::vector<std::uint8_t>& buffer) {
    try {
      buffer = detail::EscapeBuffer(kEscapeModeList, kModeListEntriesAt + kModeEntryBytes * wanted);
    } catch (const std::bad_alloc&) {
      return kKmdStatusNoMemory;
    }
    const std::uint32_t p = kEscapeHeaderSize;
    PutWord(buffer, p + 0, kModeEntryBytes);
    PutWord(buffer, p + 4, kModeEntryBytes);
    PutWord(buffer, p + kModeListWanted, wanted);
    PutWord(buffer, p + kModeListFirst, first);
    PutWord(buffer, p + kModeListOutputSize, kModeEntryBytes * wanted + kModeEntryBytes);
    PutWord(buffer, p + kModeListOutputSize + 4, kModeEntryBytes * wanted + kModeEntryBytes);
    return detail::SendEscape(*kmd->adapter, context, 0, buffer);
  };
  std::vector<std::uint8_t> buffer;
  if (list == nullptr) {
    const std::int32_t status = request(0, 0, buffer);
    if (status == 0) *count = GetWord(buffer, kEscapeHeaderSize + kModeListReturned);
    return status;
  }
  const std::uint32_t total = *count;
  std::uint32_t read = 0;
  // This is what a capacity of 0 returns, since the loop then sends no request.
  std::int32_t status = kKmdStatusFail;
  while (read < total) {
    const std::uint32_t wanted = std::min(kModesPerRequest, total - read);
    status = request(wanted, read, buffer);
    // Items from earlier pages stay in the list and are still counted, although the status reports
    // the failure.
    if (status != 0) break;
    // The kernel's count is trusted no further than what was asked for.
    const std::uint32_t returned =
        std::min(GetWord(buffer, kEscapeHeaderSize + kModeListReturned), wanted);
    for (std::uint32_t i = 0; i < returned; ++i) {
      const std::size_t at = kModeListEntriesAt + std::size_t{kModeEntryBytes} * i;
      list[read + i] = {GetWord(buffer, at + 4 * kModeWidth), GetWord(buffer, at + 4 * kModeHeight),
                        GetWord(buffer, at + 4 * kModeRefreshNumerator),
                        GetWord(buffer, at + 4 * kModeRefreshDenominator), GetWord(buffer, at + 4 * kModeFormat)};
    }
    read += returned;
    // A short page is the last one. This also stops the loop when no entries come back, where the
    // same request would otherwise repeat for ever.
    if (returned != kModesPerRequest) break;
  }
  *count = read;
  return status;
}

// Returns 0 with a complete mode, 1 if the refresh rate is missing and the adapter reports another
// size, and otherwise a failure status. The mode is already filled from the escape when the later
// steps fail.
std::int32_t KmdQueryCurrentMode(KmdInterface* kmd, KmdMode* mode) {
  auto buffer = detail::EscapeBuffer(kEscapeCurrentMode, kCurrentModeSize);
  const std::uint32_t p = kEscapeHeaderSize;
  PutWord(buffer, p + 0, 32);
  PutWord(buffer, p + 4, kmd->adapter->displaySource);
  PutWord(buffer, p + kCurrentModeMarkerAt, kCurrentModeMarker);
  const std::int32_t status = detail::SendEscape(*kmd->adapter, detail::EscapeContextOf(kmd), 0, buffer);
  if (status != 0) return status;
  std::memcpy(mode->words, buffer.data() + p + kCurrentModeAt, sizeof mode->words);
  if (mode->words[kModeRefreshNumerator] != 0 && mode->words[kModeRefreshDenominator] != 0) return 0;
  std::vector<std::uint8_t> display;
  if (!AdapterDisplayQuery(kmd, kmd->adapter->displaySource, display)) return kKmdStatusFail;
  // The adapter's refresh rate is borrowed only if its size agrees; otherwise one mode's size
  // would be paired with another's rate.
  if (GetWord(display, 4) != mode->words[kModeWidth] || GetWord(display, 8) != mode->words[kModeHeight]) return 1;
  mode->words[kModeRefreshNumerator] = GetWord(display, 12);
  mode->words[kModeRefreshDenominator] = GetWord(display, 16);
  return 0;
}

// Numerator and denominator are compared separately, so 60/1 does not match a listed 60000/1000. A
// failed listing also gives false.
bool KmdModeListed(const KmdMode& mode, KmdInterface* kmd) {
  const std::uint32_t numerator = mode.words[kModeRefreshNumerator];
  const std::uint32_t denominator = mode.words[kModeRefreshDenominator];
  if (numerator == 0 || denominator == 0) return false;
  const std::uint32_t format = ListFormatOf(mode.words[kModeFormat]);
  for (const KmdModeItem& item : ListedModes(kmd)) {
    if (item.width == mode.words[kModeWidth] && item.height == mode.words[kModeHeight] &&
        item.refreshNumerator == numerator && item.refreshDenominator == denominator && item.format == format) {
      return true;
    }
  }
  return false;
}

// The mode's own refresh rate plays no part. The division drops fractions, so 59940/1000 counts as
// 59; 0 means that nothing matched or the list could not be read.
std::uint32_t KmdBestRefresh(const KmdMode& mode, KmdInterface* kmd) {
  const std::uint32_t format = ListFormatOf(mode.words[kModeFormat]);
  std::uint32_t best = 0;
  for (const KmdModeItem& item : ListedModes(kmd)) {
    if (item.width != mode.words[kModeWidth] || item.height != mode.words[kModeHeight] || item.format != format ||
        item.refreshDenominator == 0) {
      continue;
    }
    best = std::max(best, item.refreshNumerator / item.refreshDenominator);
  }
  return best;
}

// Height comes before width here, the reverse of os::DesktopSize, which serves as the fallback
// when the adapter query fails.
bool KmdDisplaySize(std::uint32_t* height, std::uint32_t* width, KmdInterface* kmd) {
  std::vector<std::uint8_t> display;
  if (AdapterDisplayQuery(kmd, 0, display)) {
    *width = GetWord(display, 4);
    *height = GetWord(display, 8);
    return true;
  }
  return os::DesktopSize(width, height);
}

int KmdLinkedMap(KmdInterface* kmd, const KmdAllocation* record, std::uint64_t address, std::uint32_t operation) {
  // Without a linked adapter there is nothing to map, which counts as success, and record is not
  // read.
  if (kmd->adapter->linkedAdapter == 0) return 1;
  auto buffer = detail::EscapeBuffer(kEscapeLinkedMap, kLinkedMapSize);
  const std::uint32_t p = kEscapeHeaderSize;
  PutWord(buffer, p + 0, 64);
  PutWord(buffer, p + 4, 64);
  PutWord(buffer, p + 8, record->allocationHandle);
  // The address travels as low word, then high word: 0x123456789 is stored as 0x23456789 and 1.
  PutWord(buffer, p + 12, static_cast<std::uint32_t>(address));
  PutWord(buffer, p + 16, static_cast<std::uint32_t>(address >> 32));
  PutWord(buffer, p + 20, 0);
  PutWord(buffer, p + 24, operation);
  PutWord(buffer, p + 68, 64);
  PutWord(buffer, p + 72, 64);
  return detail::SendEscape(*kmd->adapter, detail::EscapeContextOf(kmd), 0, buffer) == 0 ? 1 : 0;
}

}  // namespace orv::iol
