/*
 * Checks that a zero-size request yields the marker address 1, that the release functions accept
 * the marker and null, and that other requests give writable memory.
 */
#include "analysis/os/memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace orv::os {
namespace {

TEST(MemoryTest, ZeroSizeGivesMarkerThatReleaseIgnores) {
  void* tagged = MemAlloc(7, 0);
  void* untagged = MemAllocUntagged(0);
  // The marker is non-null, so a null check does not mistake an empty request for a failed one.
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(tagged), 1u);
  EXPECT_EQ(untagged, tagged);
  MemFree(7, tagged);  // must not reach the C library
  MemFreeUntagged(untagged);
  MemFree(0, nullptr);
  MemFreeUntagged(nullptr);
}

TEST(MemoryTest, RealBlocksAreUsableAndReleased) {
  auto* bytes = static_cast<unsigned char*>(MemAlloc(3, 100));
  ASSERT_NE(bytes, nullptr);
  ASSERT_NE(static_cast<void*>(bytes), ZeroSizeMarker());
  std::memset(bytes, 0xab, 100);  // ASan checks the whole block is ours
  MemFree(3, bytes);
  void* other = MemAllocUntagged(1);
  ASSERT_NE(other, nullptr);
  MemFreeUntagged(other);
}

}  // namespace
}  // namespace orv::os
