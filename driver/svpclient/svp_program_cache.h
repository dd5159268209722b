// The program cache a pipeline fills through the client's callbacks: keys
// of the cache's length ordered word by word as unsigned values, each with
// the compiled program it names (never owned here), and the copy of a cache
// into a group of a vertex program's software-vertex record.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "analysis/container/soft_vap_il.h"

namespace orv::svpclient {

// The cache kind the library creates its program caches with.
inline constexpr uint32_t kSvpProgramCacheKind = 1;

struct SvpCacheValue {
  const void* program = nullptr;
  uint32_t size = 0;
};

struct SvpProgramCache {
  uint32_t keyWords = 0;
  uint32_t kind = 0;
  std::map<std::vector<uint32_t>, SvpCacheValue> entries;  // vector order: word by word, unsigned
};

// The client callbacks, in the library's argument order. `device` is an
// svpDevice or null.
void* SvpCacheCreate(void* device, uint32_t keyBytes, uint32_t kind);
void SvpCacheDestroy(void* cache, void* device, uint32_t kind);
int32_t SvpCacheInsert(void* cache, void* device, const void* program, uint32_t size, const void* key, uint32_t kind);
const void* SvpCacheLookup(void* cache, void* device, const void* key, uint32_t kind);
void SvpCacheRemove(void* cache, void* device, const void* key, uint32_t kind);

// Copies every entry, in key order, into `group` of the record (count and
// key bytes set): 1, or 0 with the record untouched when the cache is
// missing, empty, holds more than three entries or a copy cannot be had.
int32_t SvpCacheExport(const SvpProgramCache* cache, SoftVapIl& record, uint32_t group);

// Frees the first `count` entries of one group and clears their pointers.
void SvpReleaseGroup(SoftVapIl& record, uint32_t group, uint32_t count);

}  // namespace orv::svpclient
