// A counting client for the pipeline tests: every block of every callback is
// tracked, the k-th allocation (counting both kinds) can be made to fail,
// the kind cache is a map, and region calls are recorded.
#pragma once

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "svp/pipeline/svp_client.h"

namespace orv::svp::svptest {

struct CountingClient {
  uint64_t allocations = 0;  // attempts so far
  uint64_t failAt = 0;       // 1-based attempt that fails; 0 never
  // Live blocks by address with their sizes. A release removes the entry, so whatever is left
  // after teardown has leaked.
  std::map<void*, size_t> blocks;
  std::map<void*, size_t> executable;
  // Counts releases of an address not held in the matching map, such as a second release or the
  // wrong kind of release; the block itself is then left alone.
  uint64_t releaseMismatches = 0;
  uint32_t cachesCreated = 0, cachesDestroyed = 0;
  std::vector<std::string> regionCalls;
  std::map<std::string, std::vector<uint8_t>> cache;

  // Gives the allocation callbacks, which take no user pointer, a way to their client. It is per
  // thread and null outside a ClientScope, so they must run on the thread that opened the scope.
  static CountingClient*& Current() {
    static thread_local CountingClient* current = nullptr;
    return current;
  }
  // Counts the attempt even when it fails. With 5 attempts made and failAt at 7, the next one
  // succeeds, the one after fails, and later ones succeed again. Zero never matches because the
  // count is at least 1 here.
  bool Fails() { return ++allocations == failAt; }
  size_t Live() const { return blocks.size() + executable.size(); }
};

inline void* ClientAllocate(size_t size) {
  CountingClient* c = CountingClient::Current();
  if (c->Fails()) return nullptr;
  // Zero-filled, as anonymous mappings are too, so both kinds of block start out alike.
  void* p = std::calloc(1, size);
  c->blocks[p] = size;
  return p;
}
inline void* ClientAllocateExecutable(size_t size) {
  CountingClient* c = CountingClient::Current();
  if (c->Fails()) return nullptr;
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // mmap reports failure with MAP_FAILED, which is not null, so it is translated to match
  // ClientAllocate.
  if (p == MAP_FAILED) return nullptr;
  c->executable[p] = size;
  return p;
}
inline void ClientRelease(void* block, size_t) {
  CountingClient* c = CountingClient::Current();
  auto it = c->blocks.find(block);
  if (it == c->blocks.end()) {
    ++c->releaseMismatches;
    return;
  }
  c->blocks.erase(it);
  std::free(block);
}
inline void ClientReleaseExecutable(void* block, size_t) {
  CountingClient* c = CountingClient::Current();
  auto it = c->executable.find(block);
  if (it == c->executable.end()) {
    ++c->releaseMismatches;
    return;
  }
  // Uses the recorded size, not the caller's, and must precede the erase that invalidates the
  // iterator.
  munmap(block, it->second);
  c->executable.erase(it);
}
// Finds its client through the user word instead of Current, and hands out the client's one map,
// so repeated creations share their entries.
inline void* CacheCreate(void* user, uint32_t, uint32_t) {
  auto* c = static_cast<CountingClient*>(user);
  ++c->cachesCreated;
  return &c->cache;
}
// Only counts: the map belongs to the client and keeps its entries.
inline void CacheDestroy(void*, void* user, uint32_t) { ++static_cast<CountingClient*>(user)->cachesDestroyed; }
inline uint32_t RegisterRegion(void*, const char* name) {
  CountingClient::Current()->regionCalls.push_back(std::string("register ") + name);
  return 7;
}
inline void UnregisterRegion(void*, uint32_t) { CountingClient::Current()->regionCalls.push_back("unregister"); }
inline void BeginRegion(void*, uint32_t) { CountingClient::Current()->regionCalls.push_back("begin"); }
inline void EndRegion(void*, uint32_t) { CountingClient::Current()->regionCalls.push_back("end"); }

// Installs itself as the current client for its lifetime.
struct ClientScope {
  CountingClient client;
  CountingClient* previous;
  // The current pointer refers into this object, so it must stay in place while installed. Nested
  // scopes restore each other if they end in reverse order.
  ClientScope() : previous(CountingClient::Current()) { CountingClient::Current() = &client; }
  ~ClientScope() { CountingClient::Current() = previous; }
};

// The allocator is always set; the other groups are optional. The lookup, insert and remove
// callbacks are left for UseKindCache to add.
inline SvpClientCallbacks Callbacks(CountingClient* user, bool cache = true, bool regions = true) {
  SvpClientCallbacks cb;
  cb.alloc = {ClientAllocate, ClientAllocateExecutable, ClientRelease, ClientReleaseExecutable, nullptr, 0};
  cb.userWord = user;
  if (cache) {
    cb.cacheCreate = CacheCreate;
    cb.cacheDestroy = CacheDestroy;
  }
  if (regions) {
    cb.registerRegion = RegisterRegion;
    cb.unregisterRegion = UnregisterRegion;
    cb.beginRegion = BeginRegion;
    cb.endRegion = EndRegion;
  }
  return cb;
}

// Kind-cache callbacks over the map CacheCreate hands out: each entry keeps
// the image's address under the key's bytes.
using CacheMap = std::map<std::string, std::vector<uint8_t>>;
// The explicit length keeps zero bytes inside the key from ending it early.
inline std::string CacheKey(const void* key) { return std::string(static_cast<const char*>(key), kSvpCacheKeyBytes); }
inline int32_t CacheInsert(void* cache, void*, const void* image, uint32_t, const void* key, uint32_t) {
  // This is the size of the pointer, not of the image, so the image must outlive its entry.
  // Inserting under a key already present replaces the old address.
  std::vector<uint8_t> pointer(sizeof image);
  std::memcpy(pointer.data(), &image, sizeof image);
  (*static_cast<CacheMap*>(cache))[CacheKey(key)] = pointer;
  return 1;
}
inline const void* CacheLookup(void* cache, void*, const void* key, uint32_t) {
  auto& map = *static_cast<CacheMap*>(cache);
  auto it = map.find(CacheKey(key));
  if (it == map.end()) return nullptr;
  const void* image;
  std::memcpy(&image, it->second.data(), sizeof image);
  return image;
}
inline void CacheRemove(void* cache, void*, const void* key, uint32_t) {
  static_cast<CacheMap*>(cache)->erase(CacheKey(key));
}
inline void UseKindCache(SvpCompileOptions* o) {
  o->callbacks.cacheInsert = CacheInsert;
  o->callbacks.cacheLookup = CacheLookup;
  o->callbacks.cacheRemove = CacheRemove;
}

// The svp client's options: the first pipeline of a pair (32-bit code) or
// the second (64-bit code); flag 0x10 for the second pair.
inline constexpr uint32_t kFeatures = 3, kFeatures64 = 3 + 0x800000;
inline SvpCompileOptions ClientOptions(CountingClient* user, bool is64, bool secondPair = false) {
  SvpCompileOptions o;
  o.flags = secondPair ? 0x30 : 0x20;
  // The order is positional. The second pair below changes entry 5 from 256 to 0 and entry 12 from
  // 2 to 0.
  const int32_t limits[kSvpLimitCount] = {32, 32, 32, 4096, 1, 256, 32, 32, 16, 16, 4, 15, 2};
  std::memcpy(o.limits, limits, sizeof limits);
  if (secondPair) {
    o.limits[5] = 0;
    o.limits[12] = 0;
  }
  o.features = is64 ? kFeatures64 : kFeatures;
  o.model = 1;
  o.callbacks = Callbacks(user);
  return o;
}

}  // namespace orv::svp::svptest
