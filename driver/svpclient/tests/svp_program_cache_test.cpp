/*
 * Exercises the program cache through its handle-based functions and then looks at the map behind
 * the handle. One test follows entries through insert, lookup, replacement and removal, another
 * records what a device is told on create and destroy, and the last exports caches of different
 * sizes into an IL record. Apart from the device test, the caches run with a null device.
 */
#include "driver/svpclient/svp_program_cache.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "driver/svpclient/svp_compiler.h"

namespace orv::svpclient {
namespace {

// Owns one cache for a scope: the destructor passes the same null device and kind 1 that the
// creation used, so each instance must stay the handle's single owner.
struct CacheRef {
  void* handle;
  explicit CacheRef(uint32_t keyBytes) : handle(SvpCacheCreate(nullptr, keyBytes, 1)) {}
  ~CacheRef() { SvpCacheDestroy(handle, nullptr, 1); }
  SvpProgramCache& operator*() const { return *static_cast<SvpProgramCache*>(handle); }
};

TEST(SvpProgramCacheTest, KeysOrderWordByWordUnsignedAndInsertReplaces) {
  CacheRef cache(kSvpKeyBytes);
  ASSERT_NE(cache.handle, nullptr);
  EXPECT_EQ((*cache).keyWords, 9u);
  EXPECT_EQ((*cache).kind, 1u);
  // Just the addresses matter here: lookups are compared by pointer, so four distinct elements
  // show which insert an entry came from.
  const int programs[4] = {};
  uint32_t high[9] = {0x80000000u};  // above 1 as unsigned, below it as signed
  uint32_t low[9] = {1};
  // Differs from `low` in the ninth word alone, so a comparison that stopped earlier would merge
  // the two entries.
  uint32_t lowLast[9] = {1, 0, 0, 0, 0, 0, 0, 0, 7};
  EXPECT_EQ(SvpCacheInsert(cache.handle, nullptr, &programs[0], 10, high, 1), 1);
  SvpCacheInsert(cache.handle, nullptr, &programs[1], 11, lowLast, 1);
  SvpCacheInsert(cache.handle, nullptr, &programs[2], 12, low, 1);
  ASSERT_EQ((*cache).entries.size(), 3u);
  std::vector<uint32_t> firstWords, lastWords;
  for (const auto& [key, value] : (*cache).entries) {
    firstWords.push_back(key[0]);
    lastWords.push_back(key[8]);
  }
  // Inserted as high, lowLast, low; iteration must give low, lowLast, high.
  EXPECT_EQ(firstWords, (std::vector<uint32_t>{1, 1, 0x80000000u}));
  EXPECT_EQ(lastWords, (std::vector<uint32_t>{0, 7, 0}));

  // The same words in another buffer find and replace the entry.
  uint32_t again[9];
  std::memcpy(again, low, sizeof again);
  EXPECT_EQ(SvpCacheLookup(cache.handle, nullptr, again, 1), &programs[2]);
  SvpCacheInsert(cache.handle, nullptr, &programs[3], 13, again, 1);
  EXPECT_EQ((*cache).entries.size(), 3u);
  EXPECT_EQ(SvpCacheLookup(cache.handle, nullptr, low, 1), &programs[3]);
  // The replaced key is the smallest, hence first; 13 shows that the size changed along with the
  // pointer.
  EXPECT_EQ((*cache).entries.begin()->second.size, 13u);
  SvpCacheRemove(cache.handle, nullptr, low, 1);
  EXPECT_EQ(SvpCacheLookup(cache.handle, nullptr, low, 1), nullptr);
  SvpCacheRemove(cache.handle, nullptr, low, 1);  // absent: nothing
  EXPECT_EQ((*cache).entries.size(), 2u);
}

TEST(SvpProgramCacheTest, CreateAndDestroyReportToTheDevice) {
  struct Device : svpDevice {
    std::vector<std::pair<void*, uint32_t>> registered, unregistered;
    int32_t RegisterHandle(void* h, uint32_t k) override {
      registered.push_back({h, k});
      return 1;
    }
    int32_t UnregisterHandle(void* h, uint32_t k) override {
      unregistered.push_back({h, k});
      return 1;
    }
  } device;
  void* cache = SvpCacheCreate(&device, 38, 3);  // key words round down
  ASSERT_NE(cache, nullptr);
  // 38 / 4 gives 9 whole words; the 2 spare bytes are dropped.
  EXPECT_EQ(static_cast<SvpProgramCache*>(cache)->keyWords, 9u);
  SvpCacheDestroy(cache, &device, 3);
  SvpCacheDestroy(nullptr, &device, 1);  // no cache: the device still hears of it
  using Calls = std::vector<std::pair<void*, uint32_t>>;
  EXPECT_EQ(device.registered, (Calls{{cache, 3}}));
  EXPECT_EQ(device.unregistered, (Calls{{cache, 3}, {nullptr, 1}}));
}

TEST(SvpProgramCacheTest, ExportCopiesOneToThreeEntriesInKeyOrder) {
  const uint8_t code[3][5] = {{1, 2, 3, 4, 5}, {6, 7, 8, 9, 10}, {11, 12, 13, 14, 15}};
  // 0 and 4 lie just outside the exportable range and must be refused.
  for (uint32_t n = 0; n <= 4; ++n) {
    SCOPED_TRACE(n);
    CacheRef cache(kSvpKeyBytes);
    for (uint32_t i = 0; i < n; ++i) {
      // For n = 3 the keys are 3, 2, 1 with code sizes 5, 4, 3.
      uint32_t key[9] = {n - i};
      SvpCacheInsert(cache.handle, nullptr, code[i % 3], 5 - i % 3, key, 1);
    }
    SoftVapIl record{};
    record.Clear();
    const int32_t ok = SvpCacheExport(&*cache, record, 1);
    EXPECT_EQ(ok, n >= 1 && n <= 3 ? 1 : 0);
    if (!ok) {
      EXPECT_EQ(record.count, 0u);
      EXPECT_EQ(record.keyBytes, 0u);
      continue;
    }
    EXPECT_EQ(record.count, n);
    EXPECT_EQ(record.keyBytes, 36u);
    for (uint32_t e = 0; e < n; ++e) {
      const SoftVapIlEntry& entry = record.groups[1][e];
      // With n = 3, e = 0 is key 1, inserted last as i = 2, so 3 bytes are expected.
      const uint32_t inserted = n - 1 - e;  // keys were inserted in falling order
      uint32_t key0;
      std::memcpy(&key0, entry.key, 4);
      EXPECT_EQ(key0, e + 1);
      EXPECT_EQ(entry.codeBytes, 5 - inserted % 3);
      EXPECT_EQ(0, std::memcmp(entry.code, code[inserted % 3], entry.codeBytes));
      EXPECT_NE(entry.code, code[inserted % 3]);  // a copy
    }
    // The exported copies belong to the record, so they are released separately from the cache.
    SvpReleaseGroup(record, 1, n);
    EXPECT_EQ(record.groups[1][0].code, nullptr);
  }
  SoftVapIl record{};
  record.Clear();
  EXPECT_EQ(SvpCacheExport(nullptr, record, 0), 0);
}

}  // namespace
}  // namespace orv::svpclient
