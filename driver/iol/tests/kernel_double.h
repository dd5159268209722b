// A kernel-mode driver stand-in for the memory layer's tests: installs
// itself in the ten entries, records every request (the record's bytes and
// the buffers and lists it points to, as sent), and answers from a script:
// fresh allocation handles, host blocks for locks, fence values the test
// sets, mode lists, display sizes and failures on demand.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "driver/iol/kmd.h"

namespace orv::iol::testing {

// One captured call. The vectors hold copies made during the call, so a test can still compare
// them after the caller has reused or freed its request. Fields that an entry does not use stay
// empty.
struct RecordedRequest {
  KmdEntryId entry;
  std::vector<std::uint8_t> record;   // the request record's bytes
  std::vector<std::uint8_t> buffer;   // escape / query buffer or private descriptor, as sent
  std::vector<std::uint32_t> handles; // handle list of destroy, priority, unlock
  std::vector<std::uint32_t> priorities;
};

// The table entries are captureless lambdas and carry no object, so they find the double through
// the static Instance() pointer. That allows one live double at a time, and it has to outlive the
// calls a test makes through the table.
class KernelDouble {
 public:
  KernelDouble() {
    Instance() = this;
    KmdEntryTable& e = KernelEntries();
    e[kKmdCreateAllocation] = [](void* r) { return Instance()->Create(static_cast<KmdCreateAllocationRequest*>(r)); };
    e[kKmdDestroyAllocation] = [](void* r) { return Instance()->Destroy(static_cast<KmdDestroyAllocationRequest*>(r)); };
    e[kKmdSetPriority] = [](void* r) { return Instance()->Priority(static_cast<KmdSetPriorityRequest*>(r)); };
    e[kKmdLockAllocation] = [](void* r) { return Instance()->Lock(static_cast<KmdLockAllocationRequest*>(r)); };
    e[kKmdUnlockAllocation] = [](void* r) { return Instance()->Unlock(static_cast<KmdUnlockAllocationRequest*>(r)); };
    e[kKmdSignalSync] = [](void* r) { return Instance()->Plain(kKmdSignalSync, r, sizeof(KmdSignalSyncRequest)); };
    e[kKmdWaitSync] = [](void* r) { return Instance()->Plain(kKmdWaitSync, r, sizeof(KmdWaitSyncRequest)); };
    e[kKmdQueryAdapterInfo] = [](void* r) { return Instance()->Query(static_cast<KmdQueryAdapterInfoRequest*>(r)); };
    e[kKmdEscape] = [](void* r) { return Instance()->Escape(static_cast<KmdEscapeRequest*>(r)); };
    e[kKmdWaitVerticalBlank] = [](void* r) {
      return Instance()->Plain(kKmdWaitVerticalBlank, r, sizeof(KmdWaitVerticalBlankRequest));
    };
  }
  // Clears the whole table, so a later test that builds no double meets null entries instead of
  // calls into a dead object.
  ~KernelDouble() {
    KernelEntries().fill(nullptr);
    Instance() = nullptr;
  }
  KernelDouble(const KernelDouble&) = delete;
  KernelDouble& operator=(const KernelDouble&) = delete;

  std::vector<RecordedRequest> requests;
  // Returns copies in call order, so a result stays usable after requests grows or is cleared.
  std::vector<RecordedRequest> Of(KmdEntryId entry) const {
    std::vector<RecordedRequest> out;
    for (const auto& r : requests) {
      if (r.entry == entry) out.push_back(r);
    }
    return out;
  }

  // Script.
  bool failCreate = false;
  // Create then reports success but leaves the handle field untouched, unlike failCreate, which
  // returns -5.
  bool returnNoHandle = false;
  bool failLock = false;
  std::uint32_t nextHandle = 0x100;
  bool displayKnown = false;
  std::uint32_t displayWidth = 0;
  std::uint32_t displayHeight = 0;
  std::vector<KmdModeItem> modes;
  // When set, the mode-list escape reports this many returned entries
  // whatever it copied.
  std::int64_t modeReturnedOverride = -1;
  // A nonzero value is returned right after recording, before the buffer is changed.
  // escapeHeaderStatus instead lets the call return 0 and reports through the buffer's header.
  std::int32_t escapeStatus = 0;
  std::uint32_t escapeHeaderStatus = 0;
  // Entries are not erased on destroy: 0 means still live, 1 released once, 2 released twice.
  std::map<std::uint32_t, std::uint32_t> liveHandles;  // handle -> times destroyed

 private:
  static KernelDouble*& Instance() {
    static KernelDouble* instance = nullptr;
    return instance;
  }
  // Copies the record before the handler writes its answer into it. The returned reference is into
  // requests and is invalidated by the next push_back, so handlers fill in their lists straight
  // away.
  template <typename T>
  RecordedRequest& Record(KmdEntryId entry, const T* request) {
    RecordedRequest r;
    r.entry = entry;
    r.record.resize(sizeof(T));
    std::memcpy(r.record.data(), request, sizeof(T));
    requests.push_back(std::move(r));
    return requests.back();
  }
  std::int32_t Plain(KmdEntryId entry, void* request, std::size_t size) {
    RecordedRequest r;
    r.entry = entry;
    r.record.assign(static_cast<std::uint8_t*>(request), static_cast<std::uint8_t*>(request) + size);
    requests.push_back(std::move(r));
    return 0;
  }
  // Reads the first allocation description, whatever count the request carries. The private
  // descriptor is copied even when the script makes the call fail, so a test can inspect a refused
  // request.
  std::int32_t Create(KmdCreateAllocationRequest* request) {
    RecordedRequest& r = Record(kKmdCreateAllocation, request);
    const auto* description = request->allocations;
    const auto* priv = static_cast<const std::uint8_t*>(description->privateDescriptor);
    r.buffer.assign(priv, priv + description->privateSize);
    if (failCreate) return -5;
    if (!returnNoHandle) {
      request->allocations->allocationHandle = nextHandle++;
      liveHandles[request->allocations->allocationHandle] = 0;
    }
    return 0;
  }
  std::int32_t Destroy(KmdDestroyAllocationRequest* request) {
    RecordedRequest& r = Record(kKmdDestroyAllocation, request);
    // A destroy request may come without a handle list; the recorded list is then empty and no
    // count moves.
    if (request->handles != nullptr) r.handles.assign(request->handles, request->handles + request->count);
    for (std::uint32_t h : r.handles) ++liveHandles[h];
    return 0;
  }
  std::int32_t Priority(KmdSetPriorityRequest* request) {
    RecordedRequest& r = Record(kKmdSetPriority, request);
    r.handles.assign(request->handles, request->handles + request->count);
    r.priorities.assign(request->priorities, request->priorities + request->count);
    return 0;
  }
  std::int32_t Lock(KmdLockAllocationRequest* request) {
    Record(kKmdLockAllocation, request);
    if (failLock) return -5;
    // Gives every successful lock its own zeroed 65536-byte block. Unlock does not free it;
    // blocks_ owns it until the double dies, so an address from an earlier lock remains readable.
    blocks_.push_back(std::make_unique<std::uint8_t[]>(1 << 16));
    request->cpuAddress = blocks_.back().get();
    return 0;
  }
  std::int32_t Unlock(KmdUnlockAllocationRequest* request) {
    RecordedRequest& r = Record(kKmdUnlockAllocation, request);
    r.handles.assign(request->handles, request->handles + request->count);
    return 0;
  }
  // Answers the display mode query with the width at byte 4 and the height at byte 8. Another
  // query type, or an unknown display, gets -5 with the buffer unchanged, after the request is
  // recorded.
  std::int32_t Query(KmdQueryAdapterInfoRequest* request) {
    RecordedRequest& r = Record(kKmdQueryAdapterInfo, request);
    auto* bytes = static_cast<std::uint8_t*>(request->buffer);
    r.buffer.assign(bytes, bytes + request->size);
    if (request->type != kAdapterQueryDisplayMode || !displayKnown) return -5;
    std::memcpy(bytes + 4, &displayWidth, 4);
    std::memcpy(bytes + 8, &displayHeight, 4);
    return 0;
  }
  // The buffer is recorded before an answer is written over it, so tests see what was sent. The
  // code at byte 8 selects the mode-list answer, and the header status is written last.
  std::int32_t Escape(KmdEscapeRequest* request) {
    RecordedRequest& r = Record(kKmdEscape, request);
    auto* bytes = static_cast<std::uint8_t*>(request->buffer);
    r.buffer.assign(bytes, bytes + request->size);
    if (escapeStatus != 0) return escapeStatus;
    std::uint32_t code;
    std::memcpy(&code, bytes + 8, 4);
    if (code == kEscapeModeList) AnswerModes(bytes, request->size);
    std::memcpy(bytes + 4 * kEscapeStatusWord, &escapeHeaderStatus, 4);
    return 0;
  }
  // The payload starts at byte 128, with the wanted count at byte 136, the first index at 140 and
  // the returned count at 204. Entries of 64 bytes follow from byte 264. A wanted count of 0 asks
  // just for the number of modes.
  void AnswerModes(std::uint8_t* bytes, std::uint32_t size) {
    std::uint32_t wanted, first;
    std::memcpy(&wanted, bytes + 128 + 8, 4);
    std::memcpy(&first, bytes + 128 + 12, 4);
    std::uint32_t returned = 0;
    if (wanted == 0) {
      returned = static_cast<std::uint32_t>(modes.size());
    } else {
      // With 300 modes, wanted 256 from 0 copies modes 0 to 255, and wanted 44 from 256 copies 256
      // to 299.
      for (std::uint32_t i = 0; i < wanted && first + i < modes.size(); ++i) {
        const KmdModeItem& m = modes[first + i];
        const std::uint32_t words[16] = {0, m.width, m.height, 0, m.format, m.refreshNumerator, m.refreshDenominator};
        // Stops before an entry that would end past the buffer. A 256-entry request needs 264 + 64
        // * 256 = 16648 bytes, which just fits.
        if (264 + 64 * (i + 1) > size) break;
        std::memcpy(bytes + 264 + 64 * i, words, 64);
        ++returned;
      }
    }
    // Replaces the count after the copying, so a test can claim 100000 entries when three were
    // written.
    if (modeReturnedOverride >= 0) returned = static_cast<std::uint32_t>(modeReturnedOverride);
    std::memcpy(bytes + 128 + 76, &returned, 4);
  }

  std::vector<std::unique_ptr<std::uint8_t[]>> blocks_;
};

}  // namespace orv::iol::testing
