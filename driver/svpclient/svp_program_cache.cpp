/*
 * Implements the cache callbacks that the client record offers the generator, and the deep copy of
 * a cache into one group of a record. SvpCacheCreate announces a new cache to its device; insert,
 * lookup and remove then work on its map, and SvpCacheExport reads that map after a compile.
 * Programs are held by pointer, so an entry is good only while its program lives. Exported copies
 * are separate blocks that SvpReleaseGroup frees under the same tag.
 */
#include "driver/svpclient/svp_program_cache.h"

#include <cstring>
#include <new>

#include "analysis/os/memory.h"
#include "driver/svpclient/svp_compiler.h"

namespace orv::svpclient {

namespace {

constexpr int kKeyTag = 5;

// The caller's key must hold at least keyWords words, nine for a 36-byte key. Copying by bytes
// puts no alignment demand on it.
std::vector<uint32_t> KeyOf(const SvpProgramCache& cache, const void* key) {
  std::vector<uint32_t> words(cache.keyWords);
  if (cache.keyWords) std::memcpy(words.data(), key, cache.keyWords * sizeof(uint32_t));
  return words;
}

}  // namespace

void* SvpCacheCreate(void* device, uint32_t keyBytes, uint32_t kind) {
  auto* cache = new (std::nothrow) SvpProgramCache;
  if (!cache) return nullptr;
  cache->keyWords = keyBytes / 4;
  cache->kind = kind;
  if (device) static_cast<svpDevice*>(device)->RegisterHandle(cache, kind);
  return cache;
}

void SvpCacheDestroy(void* cache, void* device, uint32_t kind) {
  // Unregister before the delete, so that the device never holds a dangling handle.
  if (device) static_cast<svpDevice*>(device)->UnregisterHandle(cache, kind);
  delete static_cast<SvpProgramCache*>(cache);
}

int32_t SvpCacheInsert(void* cache, void*, const void* program, uint32_t size, const void* key, uint32_t) {
  auto& c = *static_cast<SvpProgramCache*>(cache);
  // Inserting an existing key replaces its program and size.
  c.entries[KeyOf(c, key)] = {program, size};
  return 1;
}

const void* SvpCacheLookup(void* cache, void*, const void* key, uint32_t) {
  auto& c = *static_cast<SvpProgramCache*>(cache);
  auto it = c.entries.find(KeyOf(c, key));
  return it == c.entries.end() ? nullptr : it->second.program;
}

void SvpCacheRemove(void* cache, void*, const void* key, uint32_t) {
  auto& c = *static_cast<SvpProgramCache*>(cache);
  c.entries.erase(KeyOf(c, key));
}

int32_t SvpCacheExport(const SvpProgramCache* cache, SoftVapIl& record, uint32_t group) {
  if (!cache || group >= SoftVapIl::kGroupCount) return 0;
  const size_t n = cache->entries.size();
  if (n == 0 || n > SoftVapIl::kMaxEntries) return 0;
  const uint32_t keyBytes = cache->keyWords * 4;
  // Copy everything first: the record changes only when every block was had.
  SoftVapIlEntry copies[SoftVapIl::kMaxEntries] = {};
  uint32_t made = 0;
  bool ok = true;
  for (const auto& [key, value] : cache->entries) {
    // made is raised before the allocations, so the cleanup below also covers an entry that got
    // only one of its two blocks.
    SoftVapIlEntry& e = copies[made++];
    e.key = static_cast<uint8_t*>(os::MemAlloc(kKeyTag, keyBytes));
    e.code = static_cast<uint8_t*>(os::MemAlloc(kKeyTag, value.size));
    e.codeBytes = value.size;
    if (!e.key || !e.code || (value.size && !value.program)) {
      ok = false;
      break;
    }
    if (keyBytes) std::memcpy(e.key, key.data(), keyBytes);
    if (value.size) std::memcpy(e.code, value.program, value.size);
  }
  if (!ok) {
    for (uint32_t i = 0; i < made; ++i) {
      os::MemFree(kKeyTag, copies[i].key);
      os::MemFree(kKeyTag, copies[i].code);
    }
    return 0;
  }
  // Both groups share count and keyBytes, so a second export overwrites what the first one set;
  // the caller has to compare the two.
  record.count = static_cast<uint32_t>(n);
  record.keyBytes = keyBytes;
  for (uint32_t i = 0; i < made; ++i) record.groups[group][i] = copies[i];
  return 1;
}

void SvpReleaseGroup(SoftVapIl& record, uint32_t group, uint32_t count) {
  if (group >= SoftVapIl::kGroupCount) return;
  for (uint32_t i = 0; i < count && i < SoftVapIl::kMaxEntries; ++i) {
    SoftVapIlEntry& e = record.groups[group][i];
    os::MemFree(kKeyTag, e.key);
    os::MemFree(kKeyTag, e.code);
    // Cleared pointers keep a later release of the record from freeing these blocks again.
    e.key = nullptr;
    e.code = nullptr;
  }
}

}  // namespace orv::svpclient
